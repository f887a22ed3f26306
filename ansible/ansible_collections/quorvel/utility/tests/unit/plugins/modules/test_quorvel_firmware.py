# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest

from ansible_collections.quorvel.utility.plugins.modules import quorvel_firmware

from .conftest import PASSWORD, TOOL_OUTPUTS

IMAGE = '/srv/fw.hex'


def test_every_device_below_the_version_is_upgraded_and_the_rest_skipped(tool, run_module):
    tool.answer('upgrade_all_skipping', 'upgrade')
    result = run_module(quorvel_firmware.main, dict(
        image=IMAGE, all=True, skip_version='2.2.0', parallel=4, seconds=1,
        passwords={'02-51-0d-00-00-02': PASSWORD, '02:51:0D:00:00:04': 'line1',
                   '02-51-0D-00-00-05': ''}))
    assert result['changed'] is True
    assert result['device_results'] == json.loads(
        TOOL_OUTPUTS['upgrade_all_skipping']['stdout'])
    assert result['upgraded_devices'] == ['02-51-0D-00-00-02', '02-51-0D-00-00-04',
                                          '02-51-0D-00-00-06']
    assert result['skipped_devices'] == ['02-51-0D-00-00-01', '02-51-0D-00-00-03',
                                         '02-51-0D-00-00-05']
    assert result['failed_devices'] == []
    # Ansible reads these keys of any task's result: a non-empty "skipped"
    # would show a task that upgraded devices as skipped, and its handlers
    # would not run.
    for reserved in ('skipped', 'results', 'failed', 'msg', 'rc', 'stdout', 'stderr'):
        assert reserved not in result
    [call] = tool.calls()
    assert call['args'] == ['upgrade', IMAGE, '--json', '--all', '--seconds', '1',
                            '--skip-firmware', '2.2.0', '--parallel', '4',
                            '--password-map', '-']
    # The passwords go on standard input only, as a map the tool reads; an
    # empty one is no password.
    assert call['stdin'] == ('02-51-0D-00-00-02 %s\n02-51-0D-00-00-04 line1\n\n' % PASSWORD)


def test_a_device_that_failed_fails_the_task_with_the_tools_words(tool, run_module):
    tool.answer('upgrade_mixed', 'upgrade')
    result = run_module(quorvel_firmware.main, dict(
        image=IMAGE, devices=['02-51-0D-00-00-01', '127.0.0.12', '02-51-0D-00-00-99'],
        password=PASSWORD))
    assert result['failed']
    assert result['rc'] == 9
    # The one upgraded is a change, whatever became of the others.
    assert result['changed'] is True
    assert result['upgraded_devices'] == ['02-51-0D-00-00-01']
    assert result['failed_devices'] == ['02-51-0D-00-00-02', '02-51-0D-00-00-99']
    assert result['msg'] == (
        '2 of 3 devices failed: '
        '02-51-0D-00-00-02 (127.0.0.12): File tramsmit error or password error!; '
        '02-51-0D-00-00-99 (-): Device not found or no power!')
    [call] = tool.calls()
    assert call['args'] == ['upgrade', '02-51-0D-00-00-01', '127.0.0.12', '02-51-0D-00-00-99',
                            IMAGE, '--json', '--password-file', '-']
    assert call['stdin'] == PASSWORD + '\n\n'


@pytest.mark.parametrize('output, changed, message', [
    # Another device answers at the address: nothing was sent.
    ('upgrade_shared_address', False,
     '1 of 1 devices failed: 02-51-0D-00-00-03 (127.0.0.11): 127.0.0.11 is answered by 2 '
     'devices: not upgraded'),
    ('upgrade_bad_image', False, 'Unknown file format!'),
    (dict(rc=2, stdout='', stderr='Device not found or no power!\n'), False,
     'Device not found or no power!'),
    (dict(rc=130, stdout='[]\n', stderr='Upgrade stopped.\n'), False, 'Upgrade stopped.'),
    # A failure of no one device (a list that was full, say): the tool's words.
    (dict(rc=9, stdout='[]\n', stderr='Looking for 1 device by address...\n'
          'More devices answered than the list holds: 1024 kept\n'), False,
     'More devices answered than the list holds: 1024 kept'),
    # A tool that does not know an option: its reason, not its hint.
    (dict(rc=64, stdout='', stderr='The following argument was not expected: --skip-firmware\n'
          'Run with --help for more information.\n'), False,
     'The following argument was not expected: --skip-firmware'),
    ('upgrade_dry_run_no_password', False,
     'These devices have a password and standard input is no terminal to ask for it: '
     '02-51-0D-00-00-02, 02-51-0D-00-00-04, 02-51-0D-00-00-05; give them with --password-file FILE or '
     '--password-map FILE'),
])
def test_failures_of_the_tool(tool, run_module, output, changed, message):
    tool.answer(output, 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True))
    assert result['failed']
    assert bool(result.get('changed')) is changed
    assert result['msg'] == message


def test_a_failure_says_what_else_the_tool_said_after_the_devices(tool, run_module):
    failed = [dict(mac='02-51-0D-00-00-09', ip=None, result='DEV_NO_ANSWER',
                   message='Not found: more devices answered than the list holds (1024 kept)',
                   confirmed=False)]
    tool.answer(dict(rc=9, stdout=json.dumps(failed), stderr=(
        'More devices answered than the list holds: 1024 kept\n'
        '02-51-0D-00-00-09  -                Not found: more devices answered than the list '
        'holds (1024 kept)\n')), 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, devices=['02-51-0D-00-00-09']))
    assert result['failed']
    assert result['msg'] == (
        '1 of 1 devices failed: 02-51-0D-00-00-09 (-): Not found: more devices answered than the '
        'list holds (1024 kept); More devices answered than the list holds: 1024 kept')


def test_nothing_to_upgrade_changes_nothing_and_runs_nothing(tool, run_module):
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, devices=[]))
    assert result['changed'] is False
    assert result['device_results'] == []
    assert tool.calls() == []


def test_only_skipped_devices_are_no_change(tool, run_module):
    skipped = [dict(mac='02-51-0D-00-00-01', ip='127.0.0.11', result='SKIPPED',
                    message='Skipped: it has firmware 2.3.0', confirmed=False)]
    tool.answer(dict(rc=0, stdout=json.dumps(skipped),
                     stderr='Looking for 1 device by address...\n'
                     'More devices answered than the list holds: 1024 kept\n'), 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True, skip_version='2.3.0'))
    assert result['changed'] is False
    assert result['skipped_devices'] == ['02-51-0D-00-00-01']
    # What the tool warned of is passed on; its note of progress is not.
    assert result['warnings'] == ['More devices answered than the list holds: 1024 kept']


def test_an_upload_the_device_did_not_confirm_is_a_change_with_a_warning(tool, run_module):
    taken = [dict(mac='02-51-0D-00-00-01', ip='127.0.0.11', result='DEV_OK',
                  message='Firmware upgrade successful! (the device did not confirm it within '
                  '20 s)', confirmed=False)]
    tool.answer(dict(rc=0, stdout=json.dumps(taken), stderr=''), 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, devices=['127.0.0.11']))
    assert result['changed'] is True
    assert result['warnings'] == [
        '02-51-0D-00-00-01 took every byte of the image but did not confirm it']


def test_check_mode_asks_the_tool_for_a_dry_run(tool, run_module):
    tool.answer('upgrade_dry_run_named', 'upgrade', '--dry-run')
    result = run_module(quorvel_firmware.main, dict(
        image=IMAGE, devices=['02-51-0D-00-00-02', '02-51-0D-00-00-01', '127.0.0.99'],
        skip_version='2.2.0', password=PASSWORD, seconds=1), check_mode=True)
    [call] = tool.calls()
    assert call['args'] == ['upgrade', '02-51-0D-00-00-02', '02-51-0D-00-00-01', '127.0.0.99',
                            IMAGE, '--json', '--dry-run', '--seconds', '1',
                            '--skip-firmware', '2.2.0', '--password-file', '-']
    assert call['stdin'] == PASSWORD + '\n\n'
    assert result['device_results'] == json.loads(
        TOOL_OUTPUTS['upgrade_dry_run_named']['stdout'])
    # As the upgrade would: a change, and a failure for the device not found.
    assert result['failed']
    assert result['changed'] is True
    assert result['upgraded_devices'] == ['02-51-0D-00-00-02']
    assert result['skipped_devices'] == ['02-51-0D-00-00-01']
    assert result['failed_devices'] == ['127.0.0.99']
    assert result['msg'] == ('1 of 3 devices would fail: - (127.0.0.99): Device not found or '
                             'no power!')


@pytest.mark.parametrize('output, failed, upgraded, msg', [
    ('upgrade_dry_run_all', False,
     ['02-51-0D-00-00-02', '02-51-0D-00-00-04', '02-51-0D-00-00-06'], None),
    # The tool refuses an address two devices answer at; check mode says so.
    ('upgrade_dry_run_shared', True, [],
     '1 of 1 devices would fail: 02-51-0D-00-00-03 (127.0.0.11): 127.0.0.11 is answered by 2 '
     'devices: not upgraded'),
    ('upgrade_bad_image', True, [], 'Unknown file format!'),
])
def test_check_mode_says_what_the_tools_dry_run_says(tool, run_module, output, failed, upgraded,
                                                     msg):
    tool.answer(output, 'upgrade', '--dry-run')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True, skip_version='2.2.0'),
                        check_mode=True)
    assert tool.commands() == ['upgrade']
    assert bool(result.get('failed')) is failed
    assert result.get('upgraded_devices', []) == upgraded
    assert bool(result.get('changed')) is bool(upgraded)
    if msg:
        assert result['msg'] == msg


@pytest.mark.parametrize('args, message', [
    (dict(all=True, password='two\nlines'), 'password holds a line end or a NUL byte, which no device '
     'password can'),
    (dict(all=True, password='p' * 33), 'password is longer than 32 characters'),
    (dict(all=True, passwords={'02-51-0D-00-00-01': ' lead'}), 'passwords: the password of '
     '02-51-0D-00-00-01 begins with a blank, which a password map cannot carry'),
    (dict(all=True, passwords={'rack-1': 'pw'}), 'passwords: rack-1 is no MAC address such as '
     '02-51-0D-00-00-0C'),
    (dict(devices=['10.0.0.1', 'weighbridge']), 'devices: weighbridge is neither a MAC address '
     'such as 02-51-0D-00-00-0C nor an IPv4 address'),
    (dict(devices=['10.0.0.1'], all=True), 'parameters are mutually exclusive: all|devices'),
    (dict(all=True, port=70000), 'port: 70000 is no UDP port: give a number from 1 to 65535'),
    (dict(all=True, port=0), 'port: 0 is no UDP port: give a number from 1 to 65535'),
    (dict(all=True, broadcast='10.1.2'), 'broadcast: 10.1.2 is no broadcast address such as '
     '192.168.1.255'),
    (dict(all=True, broadcast='0.0.0.0'), 'broadcast: 0.0.0.0 is no broadcast address such as '
     '192.168.1.255'),
    (dict(all=True, seconds=-1), 'seconds: give a whole number of seconds from 0 to 3600, not -1'),
    (dict(devices=[], port=70000), 'port: 70000 is no UDP port: give a number from 1 to 65535'),
])
def test_what_the_tool_would_refuse_fails_before_it_runs(tool, run_module, args, message):
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, **args))
    assert result['failed']
    assert result['msg'] == message
    assert tool.calls() == []
