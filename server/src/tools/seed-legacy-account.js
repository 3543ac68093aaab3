'use strict';
// Creates a legacy account (a codename from before passwords, with none set) in the store of
// VORTELL_DATA_DIR. Usage: VORTELL_DATA_DIR=<dir> node server/src/tools/seed-legacy-account.js <codename>

const { loadConfig } = require('../config');
const { openDatabase } = require('../store/db');
const { createAccountStore } = require('../store/accounts');
const { checkCodename } = require('../auth/account-service');

function main(argv) {
  if (argv.length !== 1) {
    process.stderr.write('usage: seed-legacy-account.js <codename>\n');
    return 2;
  }
  const { codename, error } = checkCodename(argv[0]);
  if (error) {
    process.stderr.write(`${error.body.message}\n`);
    return 2;
  }
  const db = openDatabase(loadConfig().dataDir);
  try {
    const account = createAccountStore(db).create(codename);
    if (!account) {
      process.stderr.write(`codename "${codename}" already exists\n`);
      return 1;
    }
    process.stdout.write(`${account.codename}\n`);
    return 0;
  } finally {
    db.close();
  }
}

process.exitCode = main(process.argv.slice(2));
