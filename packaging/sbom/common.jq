# What both bills say alike: the start of cyclonedx.jq's and spdx.jq's
# programs, which make-bills.sh puts before each. $facts holds the facts it
# gathers; $id is the hash of the draft, $uuid a UUID of it, both empty in
# the draft itself.
$facts[0] as $f
|

# The entry of third-party.json a part is.
def entry($key): first($f.entries[] | select(.key == $key));

# The package URL of a Debian package: binary or, with arch "source", source.
def deb_purl($p):
  "pkg:deb/debian/\($p.package | @uri)"
  + (if $p.version then "@\($p.version | @uri)" else "" end)
  + "?arch=\($p.arch | @uri)"
  + (if $p.version then "&distro=\($f.distro | @uri)" else "" end);

def download_purl($d):
  "pkg:generic/\($f.name | @uri)@\($f.version | @uri)"
  + "?checksum=sha256:\($d.sha256)&file_name=\($d.file | @uri)";

# A .deb's dependency as its control file says it.
def relation($d):
  if $d.op then "\($d.package) (\($d.op) \($d.version))" else $d.package end;

def linked($p): "\(entry($p.entry).name): \($p.files | join(", "))";

# The tools of all downloads, one a package, with all the commands used.
def all_tools:
  [$f.downloads[].tools[]] | group_by([.package, .version, .arch])
  | map(.[0] + {commands: (map(.commands[]) | unique)});
