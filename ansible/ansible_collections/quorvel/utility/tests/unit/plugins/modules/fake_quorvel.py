# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.
"""Stands in for the quorvel tool in the modules' unit tests.

Run as FAKE_QUORVEL=scenario.json fake_quorvel.py ARGS...: writes its
arguments and its standard input to the scenario's log, then answers with
the first of the scenario's answers whose words all are among ARGS (its
exit status, stdout and stderr), or exits 99 when none fits.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import sys


def main():
    with open(os.environ['FAKE_QUORVEL']) as scenario_file:
        scenario = json.load(scenario_file)
    args = sys.argv[1:]
    stdin = sys.stdin.read()
    with open(scenario['log'], 'a') as log:
        log.write(json.dumps(dict(args=args, stdin=stdin)) + '\n')
    for answer in scenario['answers']:
        if all(word in args for word in answer['when']):
            sys.stdout.write(answer['stdout'])
            sys.stderr.write(answer['stderr'])
            return answer['rc']
    sys.stderr.write('fake quorvel: no answer for %s\n' % args)
    return 99


if __name__ == '__main__':
    sys.exit(main())
