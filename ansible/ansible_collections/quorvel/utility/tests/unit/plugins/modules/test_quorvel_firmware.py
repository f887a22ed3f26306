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
    assert result['results'] == json.loads(TOOL_OUTPUTS['upgrade_all_skipping']['stdout'])
    assert result['upgraded'] == ['02-51-0D-00-00-02', '02-51-0D-00-00-04', '02-51-0D-00-00-06']
    assert result['skipped'] == ['02-51-0D-00-00-01', '02-51-0D-00-00-03', '02-51-0D-00-00-05']
    assert result['failed_devices'] == []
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
    assert result['upgraded'] == ['02-51-0D-00-00-01']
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
    (dict(rc=130, stdout='[]\n', stderr='Upgrade stopped.\n'), False, 'Upgrade stopped'),
])
def test_failures_of_the_tool(tool, run_module, output, changed, message):
    tool.answer(output, 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True))
    assert result['failed']
    assert bool(result.get('changed')) is changed
    assert result['msg'] == message


def test_nothing_to_upgrade_changes_nothing_and_runs_nothing(tool, run_module):
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, devices=[]))
    assert result['changed'] is False
    assert result['results'] == []
    assert tool.calls() == []


def test_only_skipped_devices_are_no_change(tool, run_module):
    skipped = [dict(mac='02-51-0D-00-00-01', ip='127.0.0.11', result='SKIPPED',
                    message='Skipped: it has firmware 2.3.0', confirmed=False)]
    tool.answer(dict(rc=0, stdout=json.dumps(skipped),
                     stderr='Looking for 1 device by address...\n'
                     'More devices answered than the list holds: 1024 kept\n'), 'upgrade')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True, skip_version='2.3.0'))
    assert result['changed'] is False
    assert result['skipped'] == ['02-51-0D-00-00-01']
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


def test_check_mode_finds_the_devices_and_uploads_nothing(tool, run_module):
    tool.answer('image_verify_ok', 'image', 'verify')
    tool.answer('search', 'search')
    tool.answer('connect_nobody', 'connect', '127.0.0.99')
    result = run_module(quorvel_firmware.main, dict(
        image=IMAGE, devices=['02-51-0D-00-00-02', '02-51-0D-00-00-01', '127.0.0.99'],
        skip_version='2.2.0', password=PASSWORD), check_mode=True)
    assert tool.commands() == ['image', 'search', 'connect']
    assert [(r['mac'], r['ip'], r['result']) for r in result['results']] == [
        ('02-51-0D-00-00-02', '127.0.0.12', 'WOULD_UPGRADE'),
        ('02-51-0D-00-00-01', '127.0.0.11', 'SKIPPED'),
        (None, '127.0.0.99', 'DEV_NO_ANSWER')]
    # As the upgrade would: a change, and a failure for the device not found.
    assert result['failed']
    assert result['changed'] is True
    assert result['upgraded'] == ['02-51-0D-00-00-02']


def test_check_mode_of_every_device_that_would_change_nothing(tool, run_module):
    tool.answer('image_verify_ok', 'image', 'verify')
    tool.answer('search_after_upgrade', 'search')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True, skip_version='2.3.0'),
                        check_mode=True)
    assert not result.get('failed')
    # The devices upgraded before tell the new version; the others would be.
    assert result['upgraded'] == ['02-51-0D-00-00-01', '02-51-0D-00-00-03', '02-51-0D-00-00-05']
    assert result['skipped'] == ['02-51-0D-00-00-02', '02-51-0D-00-00-04', '02-51-0D-00-00-06']
    tool.answers = []
    tool.answer('image_verify_bad', 'image', 'verify')
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, all=True), check_mode=True)
    assert result['failed']
    assert result['msg'] == IMAGE + ': Unknown file format!'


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
])
def test_what_the_tool_would_refuse_fails_before_it_runs(tool, run_module, args, message):
    result = run_module(quorvel_firmware.main, dict(image=IMAGE, **args))
    assert result['failed']
    assert result['msg'] == message
    assert tool.calls() == []
