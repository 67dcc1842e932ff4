# What both bills say alike: the start of cyclonedx.jq's and spdx.jq's
# programs, which make-bills.sh puts before each. $facts holds the facts it
# gathers; $id is the hash of the draft, $uuid a UUID of it, both empty in
# the draft itself.
$facts[0] as $f
|

# The entry of third-party.json a part is.
def entry($key): first($f.entries[] | select(.key == $key));

# A part of a package URL percent-encoded as the Package URL standard's
# canonical form has it: every character but letters, digits, ".-_~" and
# the colon, which is never encoded (a Debian epoch keeps its colon); jq's
# @uri leaves "!*'()" too.
def purl_encoded:
  @uri | gsub("%3A"; ":") | gsub("!"; "%21") | gsub("\\*"; "%2A") | gsub("'"; "%27")
  | gsub("\\("; "%28") | gsub("\\)"; "%29");

# A package URL in canonical form: the type in lower case, the qualifiers
# without the empty ones, sorted.
def purl($type; $namespace; $name; $version; $qualifiers):
  "pkg:\($type | ascii_downcase)/"
  + (if $namespace then "\($namespace | purl_encoded)/" else "" end) + ($name | purl_encoded)
  + (if $version then "@\($version | purl_encoded)" else "" end)
  + ([$qualifiers | to_entries[] | select(.value != null and .value != "")
      | "\(.key)=\(.value | purl_encoded)"] | sort
     | if length > 0 then "?" + join("&") else "" end);

# The package URL of a Debian package: binary or, with arch "source",
# source; of a dependency, with the range of versions it takes (vers).
def deb_purl($p):
  purl("deb"; "debian"; $p.package; $p.version;
    {arch: $p.arch, distro: (if $p.version then $f.distro else null end), vers: $p.range});

def download_purl($d):
  purl("generic"; null; $f.name; $f.version; {checksum: "sha256:\($d.sha256)", file_name: $d.file});

# A .deb's dependency as its control file says it.
def relation($d):
  if $d.op then "\($d.package) (\($d.op) \($d.version))" else $d.package end;

def linked($p): "\(entry($p.entry).name): \($p.files | join(", "))";

# What a dependency is linked against, "libc6 2.36-9", or null.
def linked_against($d):
  if ($d.linked | length) > 0 then $d.linked | map("\(.package) \(.version)") | join(", ") else null end;

# The tools of all downloads, one a package, with all the commands used.
def all_tools:
  [$f.downloads[].tools[]] | group_by([.package, .version, .arch])
  | map(.[0] + {commands: (map(.commands[]) | unique)});
