# The SPDX 2.3 bill; common.jq comes first. Each download is a package that
# the document describes; what it embeds, what it depends on and what built
# it are packages related to it.

def spdx_id($name): "SPDXRef-\($name | gsub("[^A-Za-z0-9.-]"; "-"))";
def download_id($d): spdx_id("download-\($d.file)");
def deb_id($p): spdx_id("deb-\($p.package)-\($p.version)-\($p.arch)");
def dependency_id($d): spdx_id("dependency-\($d.package)-\($d.arch)");
def purl_ref($purl): [{referenceCategory: "PACKAGE-MANAGER", referenceType: "purl",
  referenceLocator: $purl}];

def debian_package($p; $purpose; $declared):
  {SPDXID: deb_id($p), name: $p.package, versionInfo: $p.version,
   supplier: "Organization: Debian", downloadLocation: "NOASSERTION", filesAnalyzed: false,
   licenseConcluded: "NOASSERTION", licenseDeclared: $declared, copyrightText: "NOASSERTION",
   sourceInfo: "built from Debian's source package \($p.source) \($p.source_version)",
   primaryPackagePurpose: $purpose, externalRefs: purl_ref(deb_purl($p))};

def download($d):
  {SPDXID: download_id($d), name: $f.name, versionInfo: $f.version, packageFileName: $d.file,
   supplier: "Organization: \($f.vendor)", downloadLocation: "NOASSERTION", filesAnalyzed: false,
   checksums: [{algorithm: "SHA256", checksumValue: $d.sha256}],
   licenseConcluded: $d.licence, licenseDeclared: $d.declared, copyrightText: $f.copyright,
   sourceInfo: "commit \($f.commit) of \($f.name)", primaryPackagePurpose: $d.purpose,
   externalRefs: purl_ref(download_purl($d))}
  + (if $d.built then {builtDate: $f.created} else {} end);

# A .deb's dependency: the range of versions it takes as the version, in the
# vers notation its package URL qualifies with too.
def dependency($d):
  {SPDXID: dependency_id($d), name: $d.package}
  + (if $d.range then {versionInfo: $d.range} else {} end)
  + {supplier: "Organization: Debian",
   downloadLocation: "NOASSERTION", filesAnalyzed: false, licenseConcluded: "NOASSERTION",
   licenseDeclared: (if $d.entry then entry($d.entry).licence else "NOASSERTION" end),
   copyrightText: "NOASSERTION", primaryPackagePurpose: "LIBRARY",
   externalRefs: purl_ref(deb_purl($d | del(.version)))}
  + (linked_against($d) | if . then {comment: "linked against \(.)"} else {} end);

def relationship($from; $type; $to; $comment):
  {spdxElementId: $from, relationshipType: $type, relatedSpdxElement: $to, comment: $comment};

# The LicenseRef- identifiers the packages' licences name.
def licence_refs($packages):
  [$packages[] | .licenseConcluded, .licenseDeclared | scan("LicenseRef-[A-Za-z0-9.-]+")] | unique;

([$f.downloads[] | select(.purpose == "SOURCE")] | first) as $source
| ([$f.downloads[] | download(.)]
   + ([$f.downloads[].embedded[] | debian_package(.; "LIBRARY"; entry(.entry).licence)]
      | unique_by(.SPDXID))
   + ([$f.downloads[].depends[] | dependency(.)] | unique_by(.SPDXID))) as $described
# A tool that is also embedded is described once, as what is embedded.
| ($described + ([all_tools[] | debian_package(.; "APPLICATION"; "NOASSERTION")]
   | map(select(.SPDXID as $id | $described | map(.SPDXID) | index($id) | not))))
  as $packages
| {
  spdxVersion: "SPDX-2.3",
  dataLicense: "CC0-1.0",
  SPDXID: "SPDXRef-DOCUMENT",
  name: "\($f.name)-\($f.version)",
  documentNamespace: "https://result-report.example/spdx/\($f.name)-\($f.version)-\($id)",
  creationInfo: {
    created: $f.created,
    creators: (["Organization: \($f.vendor)"]
      + [$f.generator[] | "Tool: \(.package)-\(.version)"]),
    comment: "Made by script/release of commit \($f.commit), from the files it released and the build trees that made them."
  },
  packages: $packages,
  relationships: ([$f.downloads[] | . as $d
    | relationship("SPDXRef-DOCUMENT"; "DESCRIBES"; download_id($d); "a download of the release"),
      (.embedded[] | relationship(download_id($d); "STATIC_LINK"; deb_id(.); "linked in: \(.files | join(", "))")),
      (.depends[] | relationship(download_id($d); "DEPENDS_ON"; dependency_id(.); "Depends: \(relation(.))")),
      (.tools[] | relationship(deb_id(.); "BUILD_TOOL_OF"; download_id($d); "ran \(.commands | join(", "))")),
      (select($source != null and $d.built)
        | relationship(download_id($d); "GENERATED_FROM"; download_id($source); "the same commit's sources"))]
    | sort_by([.spdxElementId, .relationshipType, .relatedSpdxElement])),
  hasExtractedLicensingInfos: [licence_refs($packages)[] as $ref
    | {licenseId: $ref, name: $f.licences[$ref].name,
       extractedText: ($f.texts[$ref] // error("no text for \($ref)"))}]
}
