'use strict'
// Whether a CycloneDX bill (JSON) is valid by the 1.6 schema, as the strict
// validator of @cyclonedx/cyclonedx-library checks it, with the schemas the
// package ships.
//   node cyclonedx-schema.js BILL
const { readFileSync } = require('fs')
const { Validation } = require('@cyclonedx/cyclonedx-library')

const bill = process.argv[2]
// The library names its versions by their number.
new Validation.JsonStrictValidator('1.6')
  .validate(readFileSync(bill, 'utf8'))
  .then(
    (errors) => {
      if (errors === null) {
        console.log(`${bill}: valid by the CycloneDX 1.6 schema`)
        return
      }
      for (const error of errors) {
        console.error(`${bill}: ${error.instancePath || '/'}: ${error.message} ${JSON.stringify(error.params)}`)
      }
      process.exitCode = 1
    },
    (error) => {
      console.error(`${bill}: ${error.message}`)
      process.exitCode = 1
    }
  )
