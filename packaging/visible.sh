# shellcheck shell=bash
# Sourced by script/release and packaging/step.sh: text from outside (a
# server's reason phrase, a tool's log) shown with its control characters
# made visible, as `cat -v` shows them (ESC as ^[, DEL as ^?, the C1 control
# U+009B as M-^[), so that nothing it holds steers the caller's terminal.
# Tabs, and other letters than ASCII, pass as they are.

# visible: standard input so, line by line.
visible() {
  perl -pe 's/([\x00-\x08\x0b-\x1f\x7f])/"^" . chr(ord($1) ^ 64)/ge;
    s/\xc2([\x80-\x9f])/"M-^" . chr((ord($1) - 128) ^ 64)/ge'
}

# visible_line TEXT...: TEXT so, and its line breaks too, as one line.
visible_line() {
  printf '%s' "$*" | perl -0777 -pe 's/([\x00-\x08\x0a-\x1f\x7f])/"^" . chr(ord($1) ^ 64)/ge;
    s/\xc2([\x80-\x9f])/"M-^" . chr((ord($1) - 128) ^ 64)/ge'
  echo
}
