'use strict'
// Reads a winget manifest (YAML) or a Scoop manifest (JSON) as winget and
// Scoop would, and checks it against one of the schemas beside this file.
//   node manifest.js validate SCHEMA FILE   errors, one a line; status 1 if any
//   node manifest.js json FILE              the document, as JSON
const { readFileSync } = require('fs')
const YAML = require('yaml')
const Ajv = require('ajv')
const addFormats = require('ajv-formats')

// YAML 1.2's core schema, which winget's parser follows: a key given twice,
// or anything but one document, is an error, not a value overwritten.
function read(file) {
  const text = readFileSync(file, 'utf8')
  if (file.endsWith('.json')) return JSON.parse(text)
  const documents = YAML.parseAllDocuments(text, { schema: 'core', uniqueKeys: true, strict: true })
  if (documents.length !== 1) throw new Error(`holds ${documents.length} YAML documents, not one`)
  const [document] = documents
  const problems = [...document.errors, ...document.warnings]
  if (problems.length) throw new Error(problems.map((p) => p.message).join('; '))
  return document.toJS()
}

const [mode, ...args] = process.argv.slice(2)
try {
  if (mode === 'json') {
    console.log(JSON.stringify(read(args[0])))
  } else if (mode === 'validate') {
    const [schemaFile, file] = args
    // Strict: a keyword misspelt in a schema is an error; but a required
    // property may be one that another place in the schema describes.
    const ajv = new Ajv({ allErrors: true, strict: true, strictRequired: false })
    addFormats(ajv)
    const validate = ajv.compile(JSON.parse(readFileSync(schemaFile, 'utf8')))
    if (validate(read(file))) {
      console.log(`${file}: valid by ${schemaFile.replace(/.*\//, '')}`)
    } else {
      for (const error of validate.errors) {
        console.error(`${file}: ${error.instancePath || '/'}: ${error.message} ${JSON.stringify(error.params)}`)
      }
      process.exitCode = 1
    }
  } else {
    console.error('usage: node manifest.js validate SCHEMA FILE | json FILE')
    process.exitCode = 2
  }
} catch (error) {
  console.error(`${args[args.length - 1]}: ${error.message}`)
  process.exitCode = 1
}
