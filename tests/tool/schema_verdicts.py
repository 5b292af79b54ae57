#!/usr/bin/env python3
# Validates scenario files against the shipped JSON Schema with an independent
# validator (python3-jsonschema), as an editor would: one line per file,
# "valid" or "invalid: why".
import json
import sys

import jsonschema
import yaml

schema = json.load(open(sys.argv[1]))
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)
for path in sys.argv[2:]:
    with open(path) as f:
        document = yaml.safe_load(f)
    error = jsonschema.exceptions.best_match(validator.iter_errors(document))
    print("valid" if error is None else "invalid: " + error.message.replace("\n", " ")[:200])
