'use strict'
// Whether every licence a bill (CycloneDX or SPDX, JSON) names is an SPDX
// licence expression that spdx-expression-parse parses, whose identifiers
// are on the SPDX licence list and not deprecated there (so not LGPL-2.1+,
// whose plus is an -or-later identifier now), or LicenseRef- ones.
//   node licences.js BILL
const { readFileSync } = require('fs')
const parse = require('spdx-expression-parse')
const current = new Set(require('spdx-license-ids'))
const deprecated = new Set(require('spdx-license-ids/deprecated'))
const exceptions = new Set(require('spdx-exceptions'))

const bill = process.argv[2]
const document = JSON.parse(readFileSync(bill, 'utf8'))
const problems = []

function checkIdentifier(where, id, plus) {
  if (id.startsWith('LicenseRef-') || id.startsWith('DocumentRef-')) return
  if (deprecated.has(id)) problems.push(`${where}: ${id} is a deprecated identifier`)
  else if (!current.has(id)) problems.push(`${where}: ${id} is no SPDX licence identifier`)
  if (plus) problems.push(`${where}: ${id}+: an "or later" is said by an -or-later identifier`)
}

function walk(where, node) {
  if (node.license !== undefined) checkIdentifier(where, node.license, node.plus)
  else {
    walk(where, node.left)
    walk(where, node.right)
  }
}

function checkExpression(where, expression) {
  if (typeof expression !== 'string' || expression === '') {
    problems.push(`${where}: no licence expression`)
    return
  }
  let tree
  try {
    tree = parse(expression)
  } catch (error) {
    // Say which word it is, where it is no identifier at all.
    const unknown = (expression.match(/[A-Za-z0-9.+:-]+/g) || []).filter((word) =>
      !['AND', 'OR', 'WITH'].includes(word) && !/^(LicenseRef|DocumentRef)-/.test(word) &&
      !current.has(word.replace(/\+$/, '')) && !deprecated.has(word) &&
      !deprecated.has(word.replace(/\+$/, '')) && !exceptions.has(word))
    const which = unknown.map((word) => `; ${word} is no SPDX licence identifier`).join('')
    problems.push(`${where}: '${expression}' does not parse: ${error.message}${which}`)
    return
  }
  walk(where, tree)
}

// CycloneDX: licence choices anywhere in the document.
function visit(where, value) {
  if (Array.isArray(value)) value.forEach((item, i) => visit(`${where}/${i}`, item))
  else if (value !== null && typeof value === 'object') {
    for (const [key, item] of Object.entries(value)) {
      if (key === 'licenses' && Array.isArray(item)) {
        item.forEach((choice, i) => {
          const at = `${where}/licenses/${i}`
          if (choice.expression !== undefined) checkExpression(`${at}/expression`, choice.expression)
          else if (choice.license && choice.license.id !== undefined) {
            checkIdentifier(`${at}/license/id`, choice.license.id, false)
          } else if (!(choice.license && choice.license.name)) problems.push(`${at}: neither id nor name`)
        })
      } else visit(`${where}/${key}`, item)
    }
  }
}

if (document.bomFormat === 'CycloneDX') {
  visit('', document)
} else if (typeof document.spdxVersion === 'string') {
  const fields = ['licenseConcluded', 'licenseDeclared']
  for (const [kind, elements] of [['packages', document.packages], ['files', document.files]]) {
    ;(elements || []).forEach((element, i) => {
      for (const field of fields.concat(['licenseInfoInFiles', 'licenseInfoFromFiles'])) {
        const values = Array.isArray(element[field]) ? element[field] : element[field] === undefined ? [] : [element[field]]
        values.forEach((value) => {
          if (value !== 'NOASSERTION' && value !== 'NONE') checkExpression(`/${kind}/${i}/${field}`, value)
        })
      }
    })
  }
} else {
  problems.push('neither a CycloneDX nor an SPDX document')
}

for (const problem of problems) console.error(`${bill}: ${problem}`)
if (problems.length) process.exitCode = 1
else console.log(`${bill}: every licence is a valid SPDX expression of current identifiers`)
