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


def test_a_rollout_passes_its_options_to_the_tool(tool, run_module):
    tool.answer('rollout_verified', 'upgrade')
    run_module(quorvel_firmware.main, dict(
        image=IMAGE, all=True, expect_version='2.3.0', verify_timeout=600,
        waves=[1, '10%', '100%'], max_failures='5%', wave_pause=30, password=PASSWORD))
    [call] = tool.calls()
    assert call['args'] == ['upgrade', IMAGE, '--json', '--all', '--expect-version', '2.3.0',
                            '--verify-timeout', '600', '--waves', '1,10%,100%',
                            '--max-failures', '5%', '--wave-pause', '30',
                            '--password-file', '-']


@pytest.mark.parametrize('args, tool_args', [
    # Waves as a playbook writes them in one string, and a limit as a number.
    (dict(all=True, waves='1,50%,100%', max_failures=2),
     ['--all', '--waves', '1,50%,100%', '--max-failures', '2']),
    # A retry names no device: the report does.
    (dict(retry_report='/var/lib/quorvel/r.json', expect_version='2.3.0'),
     ['--retry', '/var/lib/quorvel/r.json', '--expect-version', '2.3.0']),
    # Verified without waves, and no limit of seconds given.
    (dict(devices=['02-51-0D-00-00-01'], expect_version='2.3.0'),
     ['--expect-version', '2.3.0']),
])
def test_the_rollouts_arguments(tool, run_module, args, tool_args):
    tool.answer('rollout_verified', 'upgrade')
    run_module(quorvel_firmware.main, dict(image=IMAGE, **args))
    [call] = tool.calls()
    named = args.get('devices', [])
    assert call['args'] == ['upgrade'] + named + [IMAGE, '--json'] + tool_args


# What the tool's report of a rollout makes of the task: changed, failed,
# its message and the devices it names.
ROLLOUT_OUTCOMES = [
    # Every device verified running the version.
    ('rollout_verified', dict(
        changed=True, failed=False, msg=None,
        upgraded_devices=['02-51-0D-00-00-0%d' % n for n in range(1, 7)],
        unverified_devices=[], left_out_devices=[], failed_devices=[])),
    # Run again: every device already runs it, so nothing changes.
    ('rollout_again', dict(
        changed=False, failed=False, msg=None, upgraded_devices=[],
        skipped_devices=['02-51-0D-00-00-0%d' % n for n in range(1, 7)])),
    # The first wave's device took the image and fell back to its old
    # version: it is a change that failed, and the stop left the rest out.
    ('rollout_fallback_stop', dict(
        changed=True, failed=True,
        msg='1 of 4 devices failed: 02-51-0D-00-00-01 (127.0.0.11): Not verified: took the '
            'image but reports 2.2.0, not 2.3.0, after 3 s; 02-51-0D-00-00-02, '
            '02-51-0D-00-00-03, 02-51-0D-00-00-04: Left out: the rollout stopped in wave 1, '
            'where 1 of 1 failed (more than 0 allowed)',
        upgraded_devices=[], unverified_devices=['02-51-0D-00-00-01'],
        failed_devices=['02-51-0D-00-00-01'],
        left_out_devices=['02-51-0D-00-00-02', '02-51-0D-00-00-03', '02-51-0D-00-00-04'])),
    ('rollout_not_back', dict(
        changed=True, failed=True,
        msg='1 of 1 devices failed: 02-51-0D-00-00-01 (127.0.0.11): Not verified: took the '
            'image but did not come back within 2 s',
        upgraded_devices=[], unverified_devices=['02-51-0D-00-00-01'],
        failed_devices=['02-51-0D-00-00-01'])),
    # Stopped while the devices were awaited: the images stay, unverified.
    ('rollout_stopped', dict(
        changed=True, failed=True,
        msg='Upgrade stopped.; 02-51-0D-00-00-01 (127.0.0.11): Not verified: took the image, '
            'stopped before it reported 2.3.0; 02-51-0D-00-00-03 (127.0.0.13): Not verified: '
            'took the image, stopped before it reported 2.3.0',
        upgraded_devices=[],
        unverified_devices=['02-51-0D-00-00-01', '02-51-0D-00-00-03'])),
    # A device beyond the last wave asked for is left out as asked: a
    # warning, not a failure.
    ('rollout_in_no_wave', dict(
        changed=True, failed=False, msg=None, upgraded_devices=['02-51-0D-00-00-01'],
        left_out_devices=['02-51-0D-00-00-03'], failed_devices=[],
        warnings=['02-51-0D-00-00-03: Left out: in no wave of the rollout'])),
]


@pytest.mark.parametrize('output, expected', ROLLOUT_OUTCOMES,
                         ids=[case[0] for case in ROLLOUT_OUTCOMES])
def test_what_a_rollouts_report_makes_of_the_task(tool, run_module, output, expected):
    tool.answer(output, 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True,
                                                    expect_version='2.3.0'))
    assert result['device_results'] == json.loads(TOOL_OUTPUTS[output]['stdout'])
    assert bool(result.get('failed')) is expected['failed']
    assert result.get('msg') == expected['msg']
    for key, value in expected.items():
        if key not in ('failed', 'msg'):
            assert result.get(key) == value, key


def test_each_device_reports_its_versions_and_wave(tool, run_module):
    tool.answer('rollout_verified', 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True,
                                                    expect_version='2.3.0', waves='1,50%,100%'))
    seen = [(r['mac'], r['version'], r['version_after'], r['wave'], r['result'])
            for r in result['device_results']]
    assert seen[:2] == [('02-51-0D-00-00-01', '2.2.0', '2.3.0', 1, 'VERIFIED'),
                        ('02-51-0D-00-00-02', '2.1.4', '2.3.0', 2, 'VERIFIED')]
    assert [r['wave'] for r in result['device_results']] == [1, 2, 2, 3, 3, 3]


def test_a_retry_with_nothing_left_to_upgrade_changes_nothing(tool, run_module):
    tool.answer('retry_nothing', 'upgrade', '--retry')
    result = run_module(quorvel_firmware.main, dict(
        image=IMAGE, retry_report='/var/lib/quorvel/again.json', expect_version='2.3.0'))
    assert not result.get('failed')
    assert result['changed'] is False
    assert result['msg'] == 'Every device of the report was upgraded or skipped: nothing to retry'
    assert result['device_results'] == []


def test_a_retry_of_a_report_the_tool_cannot_read_fails_with_its_words(tool, run_module):
    tool.answer(dict(rc=64, stdout='', stderr='--retry /nowhere.json: cannot be read\n'),
                'upgrade', '--retry')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, retry_report='/nowhere.json'))
    assert result['failed']
    assert result['msg'] == '--retry /nowhere.json: cannot be read'


@pytest.mark.parametrize('args, message', [
    (dict(all=True, verify_timeout=60), 'missing parameter(s) required by \'verify_timeout\': '
     'expect_version'),
    (dict(all=True, max_failures=1), 'missing parameter(s) required by \'max_failures\': waves'),
    (dict(all=True, wave_pause=10), 'missing parameter(s) required by \'wave_pause\': waves'),
    (dict(all=True, expect_version='2.3.0', verify_timeout=0), 'verify_timeout: give a whole '
     'number of seconds from 1 to 3600, not 0'),
    (dict(all=True, waves=[1], wave_pause=3601), 'wave_pause: give a whole number of seconds '
     'from 0 to 3600, not 3601'),
    (dict(all=True, waves=['1', 'half']), 'waves: give counts or percentages of the devices, '
     'such as [1, 10%, 100%], not [\'1\', \'half\']'),
    (dict(all=True, waves=[1, True]), 'waves: give counts or percentages of the devices, such '
     'as [1, 10%, 100%], not [1, True]'),
    (dict(all=True, waves=[1], max_failures='-1'), 'max_failures: give a count or a percentage '
     'of the wave, such as 1 or 10%, not -1'),
    (dict(all=True, expect_version=' '), 'expect_version: give the version the image holds, '
     'such as 2.3.0'),
    (dict(all=True, retry_report='/r.json'), 'parameters are mutually exclusive: '
     'all|retry_report'),
    (dict(devices=['10.0.0.1'], retry_report='/r.json'), 'parameters are mutually exclusive: '
     'devices|retry_report'),
])
def test_a_rollout_the_tool_would_refuse_fails_before_it_runs(tool, run_module, args, message):
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, **args))
    assert result['failed']
    assert result['msg'] == message
    assert tool.calls() == []


def test_check_mode_of_a_rollout_is_the_tools_dry_run(tool, run_module):
    tool.answer('upgrade_dry_run_all', 'upgrade', '--dry-run')
    result = run_module(quorvel_firmware.main, dict(
        image=IMAGE, all=True, expect_version='2.3.0', waves=[1, '50%', '100%']),
        check_mode=True)
    [call] = tool.calls()
    assert call['args'] == ['upgrade', IMAGE, '--json', '--dry-run', '--all',
                            '--expect-version', '2.3.0', '--waves', '1,50%,100%']
    assert result['changed'] is True
    assert result['unverified_devices'] == [] and result['left_out_devices'] == []
