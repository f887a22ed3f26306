# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.
"""Runs a module of quorvel.utility in this process against a stand-in for
the quorvel tool that answers with what the real tool wrote
(tool_outputs.json: each entry's command ran against quorvel-sim
--config simulator/demo-fleet.json --firmware-after-upload 2.3.0, or
against the simulator its "simulator" names)."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import sys

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common import warnings
from ansible.module_utils.common.text.converters import to_bytes

HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(HERE, 'tool_outputs.json')) as outputs:
    TOOL_OUTPUTS = json.load(outputs)

# The password the tests give; it must never show in what a module returns
# nor on the tool's command line.
PASSWORD = 'bay-admin'


class FakeTool(object):
    """The stand-in: answers as it is told, and tells how it was run."""

    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, 'quorvel')
        self.scenario = os.path.join(folder, 'scenario.json')
        self.log = os.path.join(folder, 'calls.log')
        self.answers = []
        with open(self.path, 'w') as wrapper:
            wrapper.write('#!%s\nimport runpy, sys\nsys.argv[0] = %r\nrunpy.run_path(%r, run_name="__main__")\n'
                          % (sys.executable, self.path, os.path.join(HERE, 'fake_quorvel.py')))
        os.chmod(self.path, 0o755)
        self._write()

    def answer(self, output, *when):
        """Answers a call whose arguments hold every word of when with the
        recorded output of that name (a dict of rc, stdout, stderr)."""
        recorded = TOOL_OUTPUTS[output] if isinstance(output, str) else output
        self.answers.append(dict(when=list(when), rc=recorded['rc'],
                                 stdout=recorded['stdout'], stderr=recorded['stderr']))
        self._write()

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [json.loads(line) for line in log]

    def commands(self):
        """The tool's command of each call (the first word after the global options)."""
        words = []
        for call in self.calls():
            args = call['args']
            i = 0
            while args[i].startswith('--'):
                i += 2
            words.append(args[i])
        return words

    def _write(self):
        with open(self.scenario, 'w') as scenario:
            json.dump(dict(log=self.log, answers=self.answers), scenario)


@pytest.fixture
def tool(tmp_path, monkeypatch):
    fake = FakeTool(str(tmp_path))
    monkeypatch.setenv('FAKE_QUORVEL', fake.scenario)
    return fake


@pytest.fixture
def run_module(tool, capsys):
    """run_module(main, args, check_mode=False): the module's result as Ansible
    would receive it, with failed set when it failed."""

    def run(main, args, check_mode=False):
        args = dict(args, executable=tool.path, _ansible_check_mode=check_mode)
        basic._ANSIBLE_ARGS = to_bytes(json.dumps(dict(ANSIBLE_MODULE_ARGS=args)))
        # A module process starts with none; this one ran others before.
        del warnings._global_warnings[:]
        del warnings._global_deprecations[:]
        with pytest.raises(SystemExit) as ended:
            main()
        out = capsys.readouterr().out
        result = json.loads(out)
        assert bool(result.get('failed')) == (ended.value.code != 0)
        assert PASSWORD not in out
        return result

    return run
