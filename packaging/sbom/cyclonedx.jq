# The CycloneDX 1.6 bill; common.jq comes first.

# One SPDX identifier as such, which the schema checks; anything else as an
# expression.
def licences($expression):
  if ($expression | test("^[A-Za-z0-9.+-]+$")) and ($expression | startswith("LicenseRef-") | not)
  then [{license: {id: $expression}}]
  else [{expression: $expression}] end;

def debian: {name: "Debian"};
def vendor: {name: $f.vendor, url: [$f.homepage]};

def embedded($d; $p):
  {type: "library", "bom-ref": "\($d.file)#\(deb_purl($p))", supplier: debian,
   name: $p.package, version: $p.version, description: linked($p),
   licenses: licences(entry($p.entry).licence), purl: deb_purl($p),
   pedigree: {ancestors: [{type: "library", name: $p.source, version: $p.source_version,
     purl: deb_purl({package: $p.source, version: $p.source_version, arch: "source"})}]},
   properties: [{name: "result-report:linked", value: ($p.files | join(", "))}]};

# What a .deb depends on the system for: the range of versions its control
# file takes, as vers, which 1.6 has no field for but the package URL's
# qualifier and a property, and the version of it the program was linked
# against.
def dependency($d):
  {type: "library", "bom-ref": deb_purl($d | del(.version)), supplier: debian,
   name: $d.package, scope: "required", description: "Depends: \(relation($d))",
   purl: deb_purl($d | del(.version))}
  + (if $d.entry then {licenses: licences(entry($d.entry).licence)} else {} end)
  + {properties: ([{name: "result-report:depends", value: relation($d)}]
      + (if $d.range then [{name: "result-report:version-range", value: $d.range}] else [] end)
      + (linked_against($d) | if . then [{name: "result-report:linked-against", value: .}] else [] end))};

def download($d):
  {type: (if $d.built then "application" else "file" end), "bom-ref": $d.file,
   supplier: vendor, name: $d.file, version: $f.version,
   licenses: licences($d.declared), copyright: $f.copyright,
   hashes: [{alg: "SHA-256", content: $d.sha256}], purl: download_purl($d)}
  + (if ($d.embedded | length) > 0
     then {components: [$d.embedded[] as $p | embedded($d; $p)]} else {} end);

def tool($t):
  {type: "application", "bom-ref": "tool:\(deb_purl($t))", supplier: debian,
   name: $t.package, version: $t.version, purl: deb_purl($t),
   properties: [{name: "result-report:commands", value: ($t.commands | join(", "))}]};

def product:
  {type: "application", "bom-ref": "\($f.name)@\($f.version)", supplier: vendor,
   name: $f.name, version: $f.version, description: $f.description,
   licenses: licences($f.licence), copyright: $f.copyright,
   purl: "pkg:generic/\($f.name | @uri)@\($f.version | @uri)",
   properties: [{name: "result-report:commit", value: $f.commit}]};

{
  bomFormat: "CycloneDX",
  specVersion: "1.6",
  serialNumber: "urn:uuid:\(if $uuid == "" then "00000000-0000-5000-8000-000000000000" else $uuid end)",
  version: 1,
  metadata: {
    timestamp: $f.created,
    lifecycles: [{phase: "build"}],
    tools: {components: [$f.generator[] | {type: "application", supplier: debian, name: .package,
      version, purl: deb_purl(.)}]},
    authors: [{name: $f.vendor}],
    component: product,
    manufacturer: vendor,
    supplier: vendor
  },
  components: ([$f.downloads[] | download(.)]
    + ([$f.downloads[].depends[] | dependency(.)] | unique_by(."bom-ref"))),
  # The release is its downloads; each download depends on what it embeds and
  # what it needs of the system, and those on nothing the bill knows of.
  dependencies: ([{ref: "\($f.name)@\($f.version)", dependsOn: [$f.downloads[].file]}]
    + [$f.downloads[] | . as $d
      | {ref: .file, dependsOn: ([.embedded[] | "\($d.file)#\(deb_purl(.))"]
          + [.depends[] | deb_purl(del(.version))] | unique)},
        (.embedded[] | {ref: "\($d.file)#\(deb_purl(.))", dependsOn: []})]
    + [$f.downloads[].depends[] | {ref: deb_purl(del(.version)), dependsOn: []}]
    | unique_by(.ref)),
  formulation: [{
    "bom-ref": "formulation",
    components: [all_tools[] | tool(.)],
    workflows: [$f.downloads[] | {
      "bom-ref": "build:\(.file)", uid: .file, name: "Build \(.file)", taskTypes: ["build"],
      resourceReferences: [.tools[] | {ref: "tool:\(deb_purl(.))"}],
      outputs: [{type: "artifact", resource: {ref: .file}}]}]
  }]
}
