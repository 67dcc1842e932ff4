# The facts both bills are made of, from the records make-bills.sh writes
# to its standard input, one a line of tab-separated fields, kind first:
#   package QUERY PACKAGE VERSION ARCH SOURCE SOURCE_VERSION BUILT_USING
#     (what dpkg-query says of each package needed, first), then each
#   download NAME SHA256 TREE, followed by its
#     link FILE OWNER MEMBERS (what TREE's linker took in),
#     shared FILE OWNER (a shared library TREE's linker linked against),
#     deb ARCH DEPENDS (a .deb's fields, DEPENDS with \\, \n and \t escaped),
#     tool PATH COMMAND OWNER (what made it);
#   end, then text REF ARGUMENT (the --rawfile of a LicenseRef- text) and
#   generator PATH COMMAND OWNER (what makes the bills);
#   error MESSAGE, the first fault make-bills.sh found itself, after which it
#     writes nothing more.
# Each fault is reported where it stands in that order, so the first one
# found is the one said, as when each step ran on its own. $third_party is
# third-party.json; make-bills.sh puts this before common.jq.

def fail($message): "make-bills: \($message)\n" | halt_error(1);

def unescaped: gsub("\\\\(?<c>.)"; if .c == "n" then "\n" elif .c == "t" then "\t" else .c end);

def entry_of($package):
  [$third_party[0].embedded[] | select(. as $e | $package | test("^(" + $e.packages + ")$"))]
  | first;

# $packages: dpkg-query's word on each package, by the name dpkg-query
# --search gave.
def package($packages; $query):
  $packages[$query] // fail("dpkg-query knows no package \($query)");

# What a program embeds, by Debian package, each part named by the entry of
# third-party.json it is; $links are its link records, sorted.
def embedded($packages; $tree; $links):
  [$links[] | .[1] as $file | .[2] as $owner | (.[3] | tonumber) as $members
   | if $owner == "" then
       fail("\($tree) links \($file), which is from no Debian package: the bill cannot say what it is")
     else . end
   | ($file | sub(".*/"; "")) as $name
   | {package: $owner, file: (if $members == 1 then "\($name) (1 member)"
       elif $members > 1 then "\($name) (\($members) members)" else $name end)}]
  | group_by(.package) | map({package: .[0].package, files: (map(.file) | sort)})
  | map(. as $part | package($packages; $part.package) + {files: $part.files})
  | map(. as $p
    | entry_of($p.package) as $e
    | if $e == null then fail("\($p.package) is linked in, and third-party.json names no entry for it")
      else . end
    | (if ($p.source | test("^(" + $e.source + ")$")) then {source, version: .source_version}
       else ($p.built_using | map(select(.source | test("^(" + $e.source + ")$"))) | first) end) as $s
    | if $s == null then fail("\($p.package): no source package of \($e.key)") else . end
    | {package, version, arch, files, entry: $e.key, source: $s.source,
       source_version: ($s.version // $s.source_version)})
  | sort_by(.package);

# A control file's relation as a version range of the vers notation that
# package URLs qualify with (the Package URL standard's "vers"): Debian's
# << and >> are < and >, and its old < and > mean <= and >=.
def vers($op; $version):
  ({"<<": "<", "<=": "<=", "=": "=", ">=": ">=", ">>": ">", "<": "<=", ">": ">="}[$op]
   // fail("a dependency of an operator this cannot read: \($op)")) as $comparator
  | "vers:deb/\($comparator)\($version)";

# A .deb's dependencies, each a package and version range; each alternative
# a dependency of its own.
def depends($arch; $depends):
  $depends | split(",") | map(split("|")[] | gsub("^ +| +$"; "") | select(. != "")
    | capture("^(?<package>[^ (]+)( \\((?<op>[<>=]+) (?<version>[^)]+)\\))?$")
    // fail("a dependency dpkg-deb gives that this cannot read: \(.)")
    | {package, arch: $arch, op: (.op // null), version: (.version // null),
       range: (if .op then vers(.op; .version) else null end),
       entry: (entry_of(.package) | .key? // null)})
  | unique_by([.package, .op, .version]);

# A tool record as dpkg-query knows its package.
def tool($packages; $record):
  $record[1] as $path | $record[2] as $command | $record[3] as $owner
  | if $owner == "" then fail("\($path) is from no Debian package: a bill names Debian versions")
    else . end
  | package($packages; $owner) + {command: $command};

# The licence expression of a download: the project's, then that of each
# entry of third-party.json it embeds not yet named, in that file's order,
# joined by AND, each of several terms in parentheses. The .rpm's License
# tag is joined so from the same file (packaging/sbom/third-party.cmake).
def concluded($embedded):
  $third_party[0].project.licence as $own
  | reduce ($third_party[0].embedded[] | .key as $key
      | select(any($embedded[]; .entry == $key)) | .licence) as $licence
    ({terms: [$own], text: $own};
      if any(.terms[]; . == $licence) then .
      else .terms += [$licence]
        | .text += " AND " + (if $licence | test(" (AND|OR) ") then "(\($licence))" else $licence end)
      end)
  | .text;

# The packages of the shared libraries a program was linked against, each
# with the entry of third-party.json it is, if any.
def linked_against($packages; $tree; $shared):
  [$shared[] | .[1] as $file | .[2] as $owner
   | if $owner == "" then
       fail("\($tree) links against \($file), which is from no Debian package: the bill cannot say what it is")
     else . end
   | package($packages; $owner) | {package, version, entry: (entry_of(.package) | .key? // null)}]
  | unique_by(.package);

def download($packages; $group):
  $group[0][1] as $name | $group[0][2] as $sha256 | $group[0][3] as $tree
  | $group[1:] as $records
  | ([$records[] | select(.[0] == "error")] | first) as $error
  | embedded($packages; $tree; [$records[] | select(.[0] == "link")]) as $embedded
  | if $error != null and ([$records[] | select(.[0] == "deb" or .[0] == "tool")] | length) == 0
    then fail($error[1]) else . end
  | ([$records[] | select(.[0] == "deb") | depends(.[1]; .[2] | unescaped)] | first // []) as $depends
  | [$records[] | select(.[0] == "tool") | tool($packages; .)] as $tools
  | if $error != null then fail($error[1]) else . end
  | linked_against($packages; $tree; [$records[] | select(.[0] == "shared")]) as $shared
  | concluded($embedded) as $licence
  | {file: $name, sha256: $sha256, built: ($tree != ""), embedded: $embedded,
     # A dependency on a body of code, with the packages of it linked against.
     depends: ($depends | map(.entry as $entry
       | . + {linked: [$shared[] | select($entry != null and .entry == $entry) | {package, version}]})),
     licence: $licence,
     # The .rpm states its licence in its License tag, which is this.
     declared: (if $name | test("\\.rpm$") then $licence else $third_party[0].project.licence end),
     tools: ($tools | group_by(.package)
       | map((.[0] | del(.command, .built_using)) + {commands: (map(.command) | unique)})),
     purpose: (if $name == "result-report-\($version).tar.gz" then "SOURCE"
               elif ($name | test("\\.(deb|rpm|msi)$")) then "INSTALL"
               elif ($name | test("\\.(tar\\.gz|tgz|tar\\.xz|zip)$")) then "ARCHIVE"
               else "FILE" end)};

def facts:
  [inputs | split("\t")] as $records
  | ($records | map(select(.[0] == "package")
      | {key: .[1], value: {package: .[2], version: .[3], arch: .[4], source: .[5],
         source_version: .[6],
         built_using: (.[7] | [scan("([^ ,]+) \\(= ([^)]+)\\)") | {source: .[0], version: .[1]}])}})
      | from_entries) as $packages
  | (reduce ($records[] | select(.[0] != "package")) as $r ({groups: [], after: false, rest: []};
      if .after then .rest += [$r]
      elif $r[0] == "end" then .after = true
      elif $r[0] == "download" then .groups += [[$r]]
      else .groups[-1] += [$r] end)) as $stream
  | [$stream.groups[] as $group | download($packages; $group)] as $downloads
  | [$stream.rest[] | if .[0] == "error" then fail(.[1]) else . end
     | if .[0] == "text" then {text: {key: .[1], value: $ARGS.named[.[2]]}}
       elif .[0] == "generator" then {generator: (tool($packages; .) | del(.built_using))}
       else empty end] as $tail
  | {name: "result-report", version: $version, vendor: $vendor, description: $description,
     homepage: $homepage,
     commit: $commit, copyright: $copyright, distro: $distro, created: $created,
     licence: $third_party[0].project.licence, entries: $third_party[0].embedded,
     licences: $third_party[0].licences, texts: ($tail | map(.text // empty) | from_entries),
     generator: ($tail | map(.generator // empty)),
     downloads: ($downloads | sort_by(.file))};
