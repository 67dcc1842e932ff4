'use strict'
// Whether an SPDX bill (JSON) has the structure the SPDX 2.3 format asks:
// its required fields, the values of its enumerations, the forms of its
// identifiers, dates and creators, references that resolve, a checksum for
// every file, and a definition for every LicenseRef- it uses. No package
// carries that format's JSON schema, so the rules are written here, each
// seen to fail by tests/sbom_test.sh; licence expressions themselves are
// licences.js's.
//   node spdx-structure.js BILL
const { readFileSync } = require('fs')

const bill = process.argv[2]
const doc = JSON.parse(readFileSync(bill, 'utf8'))
const problems = []
const fail = (where, message) => problems.push(`${where}: ${message}`)

const ID = /^SPDXRef-[A-Za-z0-9.-]+$/
const LICENSE_REF = /LicenseRef-[A-Za-z0-9.-]+/g
const DATE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/
const CREATOR = /^(Person|Organization|Tool): \S.*$/
const ACTOR = /^(Person|Organization): \S.*$/
const URI = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s#]+$/
const CHECKSUM_LENGTHS = {
  SHA1: 40, SHA224: 56, SHA256: 64, SHA384: 96, SHA512: 128, 'SHA3-256': 64, 'SHA3-384': 96,
  'SHA3-512': 128, MD2: 32, MD4: 32, MD5: 32, MD6: null, 'BLAKE2b-256': 64, 'BLAKE2b-384': 96,
  'BLAKE2b-512': 128, BLAKE3: null, ADLER32: 8
}
const PURPOSES = ['APPLICATION', 'FRAMEWORK', 'LIBRARY', 'CONTAINER', 'OPERATING-SYSTEM', 'DEVICE',
  'FIRMWARE', 'SOURCE', 'ARCHIVE', 'FILE', 'INSTALL', 'OTHER']
const REFERENCE_CATEGORIES = ['SECURITY', 'PACKAGE-MANAGER', 'PACKAGE_MANAGER', 'PERSISTENT-ID',
  'PERSISTENT_ID', 'OTHER']
const RELATIONSHIPS = ['DESCRIBES', 'DESCRIBED_BY', 'CONTAINS', 'CONTAINED_BY', 'DEPENDS_ON',
  'DEPENDENCY_OF', 'DEPENDENCY_MANIFEST_OF', 'BUILD_DEPENDENCY_OF', 'DEV_DEPENDENCY_OF',
  'OPTIONAL_DEPENDENCY_OF', 'PROVIDED_DEPENDENCY_OF', 'TEST_DEPENDENCY_OF', 'RUNTIME_DEPENDENCY_OF',
  'EXAMPLE_OF', 'GENERATES', 'GENERATED_FROM', 'ANCESTOR_OF', 'DESCENDANT_OF', 'VARIANT_OF',
  'DISTRIBUTION_ARTIFACT', 'PATCH_FOR', 'PATCH_APPLIED', 'COPY_OF', 'FILE_ADDED', 'FILE_DELETED',
  'FILE_MODIFIED', 'EXPANDED_FROM_ARCHIVE', 'DYNAMIC_LINK', 'STATIC_LINK', 'DATA_FILE_OF',
  'TEST_CASE_OF', 'BUILD_TOOL_OF', 'DEV_TOOL_OF', 'TEST_OF', 'TEST_TOOL_OF', 'DOCUMENTATION_OF',
  'OPTIONAL_COMPONENT_OF', 'METAFILE_OF', 'PACKAGE_OF', 'AMENDS', 'PREREQUISITE_FOR',
  'HAS_PREREQUISITE', 'REQUIREMENT_DESCRIPTION_FOR', 'SPECIFICATION_FOR', 'OTHER']

const isText = (value) => typeof value === 'string' && value.trim() !== ''
function required(where, object, fields) {
  for (const field of fields) {
    if (object[field] === undefined || object[field] === null || object[field] === '') {
      fail(where, `${field} is required`)
    }
  }
}
function date(where, value) {
  if (value === undefined) return
  if (typeof value !== 'string' || !DATE.test(value) || Number.isNaN(Date.parse(value))) {
    fail(where, `'${value}' is no date of the form YYYY-MM-DDThh:mm:ssZ`)
  }
}
function oneOf(where, value, allowed, what) {
  if (value !== undefined && !allowed.includes(value)) fail(where, `'${value}' is no ${what}`)
}
function checksums(where, list, needSha1) {
  if (list === undefined && !needSha1) return
  if (!Array.isArray(list) || list.length === 0) {
    fail(where, 'checksums: at least one is required')
    return
  }
  list.forEach((checksum, i) => {
    const at = `${where}/checksums/${i}`
    required(at, checksum, ['algorithm', 'checksumValue'])
    if (!(checksum.algorithm in CHECKSUM_LENGTHS)) {
      fail(at, `'${checksum.algorithm}' is no checksum algorithm`)
      return
    }
    const length = CHECKSUM_LENGTHS[checksum.algorithm]
    if (typeof checksum.checksumValue !== 'string' || !/^[0-9a-f]+$/.test(checksum.checksumValue) ||
        (length !== null && checksum.checksumValue.length !== length)) {
      fail(at, `'${checksum.checksumValue}' is no ${checksum.algorithm} in lower-case hexadecimal`)
    }
  })
  if (needSha1 && !list.some((checksum) => checksum.algorithm === 'SHA1')) {
    fail(where, 'a file needs a SHA1 checksum')
  }
}

// The document itself.
required('/', doc, ['spdxVersion', 'dataLicense', 'SPDXID', 'name', 'documentNamespace', 'creationInfo'])
if (doc.spdxVersion !== undefined && doc.spdxVersion !== 'SPDX-2.3') fail('/spdxVersion', `'${doc.spdxVersion}' is not SPDX-2.3`)
if (doc.dataLicense !== undefined && doc.dataLicense !== 'CC0-1.0') fail('/dataLicense', `'${doc.dataLicense}' is not CC0-1.0`)
if (doc.SPDXID !== undefined && doc.SPDXID !== 'SPDXRef-DOCUMENT') fail('/SPDXID', `'${doc.SPDXID}' is not SPDXRef-DOCUMENT`)
if (doc.name !== undefined && !isText(doc.name)) fail('/name', 'is empty')
if (doc.documentNamespace !== undefined && !URI.test(doc.documentNamespace)) {
  fail('/documentNamespace', `'${doc.documentNamespace}' is no absolute URI without a '#'`)
}
const creation = doc.creationInfo || {}
required('/creationInfo', creation, ['created', 'creators'])
date('/creationInfo/created', creation.created)
if (creation.creators !== undefined) {
  if (!Array.isArray(creation.creators) || creation.creators.length === 0) {
    fail('/creationInfo/creators', 'at least one creator is required')
  } else {
    creation.creators.forEach((creator, i) => {
      if (typeof creator !== 'string' || !CREATOR.test(creator)) {
        fail(`/creationInfo/creators/${i}`, `'${creator}' is not 'Person: ', 'Organization: ' or 'Tool: ' and a name`)
      }
    })
  }
}

// Elements, their identifiers unique.
const ids = new Map([['SPDXRef-DOCUMENT', '/']])
function element(where, object) {
  if (object.SPDXID === undefined) return
  if (typeof object.SPDXID !== 'string' || !ID.test(object.SPDXID)) {
    fail(`${where}/SPDXID`, `'${object.SPDXID}' is not SPDXRef- and letters, digits, '.' or '-'`)
  } else if (ids.has(object.SPDXID)) {
    fail(`${where}/SPDXID`, `${object.SPDXID} is also ${ids.get(object.SPDXID)}'s`)
  } else ids.set(object.SPDXID, where)
}

;(doc.packages || []).forEach((pkg, i) => {
  const where = `/packages/${i}`
  required(where, pkg, ['SPDXID', 'name', 'downloadLocation'])
  element(where, pkg)
  if (pkg.downloadLocation !== undefined && !['NONE', 'NOASSERTION'].includes(pkg.downloadLocation) &&
      !/^[A-Za-z][A-Za-z0-9+.-]*(\+[a-z]+)?:\/\/\S+$/.test(pkg.downloadLocation)) {
    fail(`${where}/downloadLocation`, `'${pkg.downloadLocation}' is no URL, NONE or NOASSERTION`)
  }
  if (pkg.filesAnalyzed !== undefined && typeof pkg.filesAnalyzed !== 'boolean') {
    fail(`${where}/filesAnalyzed`, 'is not true or false')
  }
  // Files analysed, as they are unless it says otherwise: then their
  // verification code is required.
  if (pkg.filesAnalyzed !== false) {
    const code = pkg.packageVerificationCode
    if (!code || !/^[0-9a-f]{40}$/.test(code.packageVerificationCodeValue || '')) {
      fail(where, 'filesAnalyzed is not false, so packageVerificationCode (a SHA1) is required')
    }
  }
  checksums(where, pkg.checksums, false)
  oneOf(`${where}/primaryPackagePurpose`, pkg.primaryPackagePurpose, PURPOSES, 'package purpose')
  for (const field of ['supplier', 'originator']) {
    if (pkg[field] !== undefined && pkg[field] !== 'NOASSERTION' && !ACTOR.test(pkg[field])) {
      fail(`${where}/${field}`, `'${pkg[field]}' is not NOASSERTION, 'Person: ' or 'Organization: ' and a name`)
    }
  }
  for (const field of ['builtDate', 'releaseDate', 'validUntilDate']) date(`${where}/${field}`, pkg[field])
  ;(pkg.externalRefs || []).forEach((ref, j) => {
    const at = `${where}/externalRefs/${j}`
    required(at, ref, ['referenceCategory', 'referenceType', 'referenceLocator'])
    oneOf(`${at}/referenceCategory`, ref.referenceCategory, REFERENCE_CATEGORIES, 'reference category')
    if (ref.referenceLocator !== undefined && /\s/.test(ref.referenceLocator)) {
      fail(`${at}/referenceLocator`, 'has spaces')
    }
    if (ref.referenceType === 'purl' && !/^pkg:[a-z.+-]+\/\S+$/.test(ref.referenceLocator || '')) {
      fail(`${at}/referenceLocator`, `'${ref.referenceLocator}' is no package URL`)
    }
  })
})
;(doc.files || []).forEach((file, i) => {
  const where = `/files/${i}`
  required(where, file, ['SPDXID', 'fileName'])
  element(where, file)
  checksums(where, file.checksums, true)
})
;(doc.snippets || []).forEach((snippet, i) => {
  required(`/snippets/${i}`, snippet, ['SPDXID', 'snippetFromFile', 'ranges'])
  element(`/snippets/${i}`, snippet)
})

// References: relationships, what the document describes, external documents.
const external = new Set((doc.externalDocumentRefs || []).map((ref) => ref.externalDocumentId))
function resolves(where, id, allowNone) {
  if (allowNone && (id === 'NONE' || id === 'NOASSERTION')) return
  const outside = /^(DocumentRef-[A-Za-z0-9.-]+):SPDXRef-[A-Za-z0-9.-]+$/.exec(id || '')
  if (outside ? !external.has(outside[1]) : !ids.has(id)) fail(where, `${id} is no element of the document`)
}
let describes = (doc.documentDescribes || []).length
;(doc.documentDescribes || []).forEach((id, i) => resolves(`/documentDescribes/${i}`, id, false))
;(doc.relationships || []).forEach((relationship, i) => {
  const where = `/relationships/${i}`
  required(where, relationship, ['spdxElementId', 'relationshipType', 'relatedSpdxElement'])
  oneOf(`${where}/relationshipType`, relationship.relationshipType, RELATIONSHIPS, 'relationship type')
  resolves(`${where}/spdxElementId`, relationship.spdxElementId, false)
  resolves(`${where}/relatedSpdxElement`, relationship.relatedSpdxElement, true)
  if (relationship.spdxElementId === 'SPDXRef-DOCUMENT' && relationship.relationshipType === 'DESCRIBES') describes++
})
if (describes === 0) fail('/', 'the document DESCRIBES nothing')

// Licences the document defines, and those it uses.
const defined = new Set()
;(doc.hasExtractedLicensingInfos || []).forEach((info, i) => {
  const where = `/hasExtractedLicensingInfos/${i}`
  required(where, info, ['licenseId', 'extractedText'])
  if (info.licenseId !== undefined && !/^LicenseRef-[A-Za-z0-9.-]+$/.test(info.licenseId)) {
    fail(`${where}/licenseId`, `'${info.licenseId}' is not LicenseRef- and letters, digits, '.' or '-'`)
  } else if (defined.has(info.licenseId)) fail(`${where}/licenseId`, `${info.licenseId} is defined twice`)
  defined.add(info.licenseId)
})
for (const [kind, elements] of [['packages', doc.packages], ['files', doc.files]]) {
  ;(elements || []).forEach((object, i) => {
    for (const field of ['licenseConcluded', 'licenseDeclared', 'licenseInfoInFiles', 'licenseInfoFromFiles']) {
      for (const ref of JSON.stringify(object[field] || '').match(LICENSE_REF) || []) {
        if (!defined.has(ref)) fail(`/${kind}/${i}/${field}`, `${ref} is not in hasExtractedLicensingInfos`)
      }
    }
  })
}

for (const problem of problems) console.error(`${bill}: ${problem}`)
if (problems.length) process.exitCode = 1
else console.log(`${bill}: has the structure of an SPDX 2.3 document`)
