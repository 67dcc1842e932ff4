# shellcheck shell=bash disable=SC2154 # option, name and private: prove-authenticode's
# Sourced by packaging/windows/prove-authenticode for an
# --authenticode-pkcs11: the key on a token, proved without a PIN until the
# one login that tries it, so that a wrong PIN costs the token one try only.
# Sets option, name, private and here as prove-authenticode does; writes
# PRIVATE/pkcs11-module, authenticode-key.pub (the key's public key),
# authenticode.crt (its certificate) and authenticode-certs.pem (the
# certificate first, then its chain, as the signatures carry them).

# uri_part URI path|query: the attributes of URI's path or query, one a line.
uri_part() {
  local rest=${1#pkcs11:} query=""
  if [[ $rest == *\?* ]]; then
    query=${rest#*\?}
    rest=${rest%%\?*}
  fi
  if [ "$2" = path ]; then tr ';' '\n' <<<"$rest"; else tr '&' '\n' <<<"$query"; fi | grep .
}

# uri_value URI NAME: the value of the path attribute NAME, percent-decoded.
uri_value() {
  local value
  value=$(uri_part "$1" path | sed -n "s/^$2=//p" | head -n 1)
  [ -n "$value" ] || return 1
  value=${value//\\/\\\\}
  printf '%b\n' "${value//%/\\x}"
}

# uri_hex URI NAME: the path attribute NAME's bytes, as hexadecimal digits.
uri_hex() {
  uri_value "$1" "$2" | tr -d '\n' | od -An -v -t x1 | tr -d ' \n'
}

# default_module: the system's module, p11-kit's proxy, which loads each
# module p11-kit is configured with.
default_module() {
  local module
  for module in /usr/lib/*/p11-kit-proxy.so /usr/lib64/p11-kit-proxy.so /usr/lib/p11-kit-proxy.so; do
    [ ! -e "$module" ] || {
      printf '%s\n' "$module"
      return 0
    }
  done
  return 1
}

# token_block LISTING LABEL: the lines of pkcs11-tool -L's LISTING for the
# slot whose token is LABEL (any token, if LABEL is empty).
token_block() {
  awk -v label="$2" '/^Slot / { if (found) exit; block = $0 "\n"; next }
    { block = block $0 "\n" }
    /^ *token label *: / { value = $0; sub(/^ *token label *: /, "", value)
      if (label == "" || value == label) found = 1 }
    END { if (found) printf "%s", block }' <<<"$1"
}

uri=$(<"$private/authenticode-pkcs11")
[[ $uri == pkcs11:* ]] || fail "$option $name: is no pkcs11: URI (RFC 7512)"
if uri_part "$uri" query | grep -qE '^pin-(value|source)='; then
  fail "$option $name: holds a PIN, which comes from RESULT_REPORT_PKCS11_PIN alone"
fi
! uri_part "$uri" query | grep -qE '^module-(name|path)=' ||
  fail "$option $name: names a module: give it as --pkcs11-module"
uri_value "$uri" object >/dev/null || uri_value "$uri" id >/dev/null ||
  fail "$option $name: names no key: give its object= or id="
type=$(uri_value "$uri" type) || type=private
[ "$type" = private ] || fail "$option $name: names a $type object, not the private key"
engine=$(pkcs11_engine) ||
  fail "$option $name: OpenSSL has no PKCS#11 engine: install libengine-pkcs11-openssl"

# The module: the caller's, else the system's.
if [ -e "$private/pkcs11-module-given" ]; then
  { IFS= read -r module && IFS= read -r module_name; } <"$private/pkcs11-module-given" ||
    fail "$option $name: cannot read the module's name in $private"
  module_option="--pkcs11-module $module_name"
  [ -e "$module" ] || fail "$module_option: no such file"
  [ -f "$module" ] || fail "$module_option: is not a file"
else
  module=$(default_module) ||
    fail "$option $name: needs --pkcs11-module: this system has no module configured" \
      "(p11-kit's proxy, of p11-kit-modules)"
  module_option="$option $name: the system's module $module"
fi
log=$private/pkcs11.log
pkcs11-tool --module "$module" --list-slots >"$private/pkcs11-slots" 2>"$log" </dev/null ||
  fail "$module_option: pkcs11-tool cannot load it as a PKCS#11 module:" \
    "$(grep -v '^$' "$log" | head -n 1)"
printf '%s\n' "$module" >"$private/pkcs11-module" || fail "$option $name: cannot keep the module's name"

# The token, and whether a wrong PIN would lock it.
slots=$(<"$private/pkcs11-slots")
label=$(uri_value "$uri" token) || label=""
token=$(token_block "$slots" "$label")
if [ -z "$label" ]; then
  count=$(grep -c '^ *token label *: ' <<<"$slots" || true)
  ((count == 1)) || fail "$option $name: names no token=, and the module has $count tokens, not one"
  label=$(sed -n 's/^ *token label *: //p' <<<"$token")
fi
if [ -z "$token" ]; then
  labels=$(sed -n 's/^ *token label *: //p' <<<"$slots" | paste -sd, | sed 's/,/, /g')
  [ -n "$labels" ] || labels="none"
  fail "$option $name: no token '$label' in the module (its tokens: $labels)"
fi
flags=$(sed -n 's/^ *token flags *: //p' <<<"$token")
[[ $flags != *"PIN locked"* ]] || fail "$option $name: the token's user PIN is locked"
[[ $flags != *"final try"* ]] ||
  fail "$option $name: one more wrong PIN locks the token, which this will not risk"
token_options=(--module "$module" --token-label "$label")

# The certificate: the caller's, else the token's for that key.
if [ -e "$private/authenticode-certificate.pem" ]; then
  IFS= read -r certificate_name <"$private/authenticode-certificate-name" ||
    fail "$option $name: cannot read the certificate's name in $private"
  certificate_option="--authenticode-certificate $certificate_name"
  cp "$private/authenticode-certificate.pem" "$private/authenticode-given.pem"
else
  select=()
  if object=$(uri_value "$uri" object); then select+=(--label "$object"); fi
  if id=$(uri_hex "$uri" id); then select+=(--id "$id"); fi
  pkcs11-tool "${token_options[@]}" --read-object --type cert "${select[@]}" \
    --output-file "$private/token-certificate.der" >"$log" 2>&1 </dev/null ||
    fail "$option $name: the token '$label' holds no certificate of such a key: give it as" \
      "--authenticode-certificate"
  openssl x509 -inform der -in "$private/token-certificate.der" \
    -out "$private/authenticode-given.pem" >"$log" 2>&1 ||
    fail "$option $name: the token's certificate cannot be read: $(head -n 1 "$log")"
  certificate_option="$option $name: the token's certificate"
fi
certificates=$private/authenticode-given.d
mkdir -p "$certificates"
awk -v dir="$certificates" '/-----BEGIN CERTIFICATE-----/ { n++; file = sprintf("%s/%03d.pem", dir, n) }
  file { print > file } /-----END CERTIFICATE-----/ { close(file); file = "" }' \
  "$private/authenticode-given.pem"
compgen -G "$certificates/*.pem" >/dev/null ||
  fail "$certificate_option: holds no PEM certificate"

# The one login: the PIN, from its file, opens the key, whose public key
# then names its certificate.
[ -e "$private/pkcs11-pin" ] || fail "$option $name: needs the token's PIN in RESULT_REPORT_PKCS11_PIN"
cat >"$private/pkcs11-openssl.cnf" <<CONFIGURATION
openssl_conf = configuration
[configuration]
engines = engines
[engines]
pkcs11 = pkcs11
[pkcs11]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $module
CONFIGURATION
separator='?'
[[ $uri != *\?* ]] || separator='&'
# In a subshell of its own: openssl 3.0 crashes on the engine's failures,
# of which the shell's word goes to the log too.
status=0
(
  OPENSSL_CONF=$private/pkcs11-openssl.cnf openssl pkey -engine pkcs11 -inform engine \
    -in "$uri${separator}pin-source=file:$private/pkcs11-pin" -pubout \
    -out "$private/authenticode-key.pub" </dev/null
  exit $?
) >"$log" 2>&1 || status=$?
if ((status != 0)) || ! grep -q 'BEGIN PUBLIC KEY' "$private/authenticode-key.pub" 2>/dev/null; then
  if grep -qiE 'PIN incorrect|Login failed' "$log"; then
    fail "$option $name: RESULT_REPORT_PKCS11_PIN is not the token's PIN (tried once)"
  elif grep -qi 'PIN locked' "$log"; then
    fail "$option $name: the token's user PIN is locked"
  elif grep -qiE 'object not found|private key was not found' "$log"; then
    fail "$option $name: the token '$label' holds no such private key"
  fi
  fail "$option $name: openssl cannot open the key: $(grep -v '^Engine ' "$log" | head -n 1)"
fi

# Its certificate first, then the others, as the signatures carry them.
key=$(<"$private/authenticode-key.pub")
: >"$private/authenticode-certs.pem"
for certificate in "$certificates"/*.pem; do
  if [ ! -e "$private/authenticode.crt" ] &&
    [ "$(openssl x509 -in "$certificate" -noout -pubkey 2>/dev/null)" = "$key" ]; then
    cp "$certificate" "$private/authenticode.crt"
  fi
done
[ -e "$private/authenticode.crt" ] || fail "$certificate_option: is not the key's"
cat "$private/authenticode.crt" >"$private/authenticode-certs.pem"
for certificate in "$certificates"/*.pem; do
  cmp -s "$certificate" "$private/authenticode.crt" || cat "$certificate" >>"$private/authenticode-certs.pem"
done
cp "$private/authenticode-certs.pem" "$private/authenticode-chain.pem"
