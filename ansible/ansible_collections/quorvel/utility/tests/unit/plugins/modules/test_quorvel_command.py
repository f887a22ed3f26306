# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest

from ansible_collections.quorvel.utility.plugins.modules import quorvel_command

from .conftest import PASSWORD, TOOL_OUTPUTS

TOOL_COMMANDS_OF = dict(reboot='reboot', set_ip='set-ip', kill_ports='kill-ports')


def test_reboot_is_a_change_the_device_acknowledged(tool, run_module):
    tool.answer('reboot_ok', 'reboot')
    result = run_module(quorvel_command.main, dict(device='127.0.0.16', command='reboot'))
    assert result['changed'] is True
    assert result['device'] == json.loads(TOOL_OUTPUTS['reboot_ok']['stdout'])
    assert result['device']['result'] == 'DEV_OK'
    [call] = tool.calls()
    assert call['args'] == ['reboot', '127.0.0.16', '--json']


def test_kill_ports_gives_the_password_on_standard_input_only(tool, run_module):
    tool.answer('kill_ports_ok', 'kill-ports')
    result = run_module(quorvel_command.main, dict(
        device='127.0.0.12', command='kill_ports', ports=[1, 2, 3], password=PASSWORD))
    assert result['changed'] is True
    assert result['device']['message'] == 'Ports killed OK!'
    [call] = tool.calls()
    assert call['args'] == ['kill-ports', '127.0.0.12', '1,2,3', '--json', '--password-file', '-']
    assert call['stdin'] == PASSWORD + '\n\n'


@pytest.mark.parametrize('output, args, rc, result, message', [
    ('reboot_denied', dict(command='reboot', password='wrong'), 3, 'DEV_DENIED',
     'Invalid password!'),
    ('reboot_no_password', dict(command='reboot'), 64, 'NO_PASSWORD',
     'The device has a password and none was given'),
    ('kill_ports_beyond', dict(command='kill_ports', ports=[2, 9]), 64, 'REFUSED',
     'Port 9 is outside 1 to 4'),
    ('reboot_not_found', dict(command='reboot', device='02-51-0D-00-00-99'), 2, 'DEV_NO_ANSWER',
     'Device not found or no power!'),
])
def test_a_command_the_device_did_not_carry_out_fails(tool, run_module, output, args, rc,
                                                      result, message):
    tool.answer(output, 'reboot')
    tool.answer(output, 'kill-ports')
    outcome = run_module(quorvel_command.main, dict(dict(device='127.0.0.12'), **args))
    assert outcome['failed']
    assert outcome['changed'] is False
    assert outcome['rc'] == rc
    assert outcome['msg'] == message
    assert outcome['device']['result'] == result


def test_a_port_list_the_tool_refuses_fails_with_its_words(tool, run_module):
    tool.answer('kill_ports_bad_list', 'kill-ports')
    # The tool refuses before looking for the device: no report, its words on stderr.
    outcome = run_module(quorvel_command.main, dict(device='127.0.0.13', command='kill_ports',
                                                    ports=[0]))
    assert outcome['failed']
    assert outcome['rc'] == 64
    assert outcome['msg'] == 'Invalid port list [1,,3]: give ports and ranges such as 1,3 or 1-4,9'


def test_set_ip_leaves_a_device_that_has_the_address_already(tool, run_module):
    tool.answer('set_ip_dry_run_same', 'set-ip', '--dry-run')
    outcome = run_module(quorvel_command.main, dict(
        device='02-51-0D-00-00-03', command='set_ip', new_ip='127.0.0.13', seconds=1))
    assert outcome['changed'] is False
    assert outcome['device']['result'] == 'UNCHANGED'
    # The tool found it, and was told to send nothing.
    [call] = tool.calls()
    assert call['args'] == ['set-ip', '02-51-0D-00-00-03', '127.0.0.13', '--json', '--seconds', '1',
                            '--dry-run']


def test_set_ip_moves_the_device_and_passes_on_the_tools_warning(tool, run_module):
    tool.answer('set_ip_dry_run_taken', 'set-ip', '--dry-run')
    tool.answer('set_ip_taken_address', 'set-ip')
    outcome = run_module(quorvel_command.main, dict(
        device='02:51:0d:00:00:03', command='set_ip', new_ip='127.0.0.11', seconds=1))
    assert outcome['changed'] is True
    assert outcome['previous_ip'] == '127.0.0.13'
    assert outcome['device']['ip'] == '127.0.0.11'
    # Once, from the command that was sent.
    assert outcome['warnings'] == ['127.0.0.11 is already the address of 02-51-0D-00-00-01']
    assert [call['args'] for call in tool.calls()] == [
        ['set-ip', '02:51:0d:00:00:03', '127.0.0.11', '--json', '--seconds', '1', '--dry-run'],
        ['set-ip', '02:51:0d:00:00:03', '127.0.0.11', '--json', '--seconds', '1']]


@pytest.mark.parametrize('output, args, changed, message', [
    ('reboot_dry_run', dict(device='127.0.0.16', command='reboot'), True, 'Would be rebooted.'),
    ('kill_ports_dry_run', dict(command='kill_ports', ports=[1, 4], password=PASSWORD), True,
     'Would have ports 1,4 killed.'),
    ('set_ip_dry_run', dict(device='02-51-0D-00-00-03', command='set_ip', new_ip='127.0.0.40'),
     True, 'Would be given the IP address 127.0.0.40.'),
    ('set_ip_dry_run_same', dict(device='02-51-0D-00-00-03', command='set_ip',
                                 new_ip='127.0.0.13'), False,
     'The device has the address 127.0.0.13 already'),
])
def test_check_mode_asks_the_tool_for_a_dry_run(tool, run_module, output, args, changed, message):
    tool.answer(output, '--dry-run')
    outcome = run_module(quorvel_command.main, dict(dict(device='127.0.0.12'), **args),
                         check_mode=True)
    assert not outcome.get('failed')
    assert outcome['changed'] is changed
    assert outcome['device']['message'] == message
    [call] = tool.calls()
    assert '--dry-run' in call['args']


@pytest.mark.parametrize('output, args, rc, message', [
    ('set_ip_dry_run_not_found', dict(device='127.0.0.99', command='set_ip', new_ip='127.0.0.40'),
     2, 'Device not found or no power!'),
    # What the command would refuse, check mode refuses too.
    ('kill_ports_dry_run_beyond', dict(command='kill_ports', ports=[2, 9]), 64,
     'Port 9 is outside 1 to 4'),
    ('reboot_dry_run_no_password', dict(command='reboot'), 64,
     'The device has a password and none was given'),
])
def test_check_mode_fails_where_the_command_would(tool, run_module, output, args, rc, message):
    tool.answer(output, '--dry-run')
    outcome = run_module(quorvel_command.main, dict(dict(device='127.0.0.12'), **args),
                         check_mode=True)
    assert outcome['failed']
    assert outcome['changed'] is False
    assert outcome['rc'] == rc
    assert outcome['msg'] == message
    assert outcome['device'] == json.loads(TOOL_OUTPUTS[output]['stdout'])
    assert tool.commands() == [TOOL_COMMANDS_OF[args['command']]]


@pytest.mark.parametrize('args, message', [
    (dict(device='weighbridge', command='reboot'), 'device: weighbridge is neither a MAC address '
     'such as 02-51-0D-00-00-0C nor an IPv4 address'),
    (dict(device='127.0.0.12', command='set_ip', new_ip='10.1.2'), 'new_ip: 10.1.2 is no IPv4 '
     'address such as 192.168.1.21'),
    (dict(device='127.0.0.12', command='set_ip'), 'command is set_ip but all of the following are '
     'missing: new_ip'),
    (dict(device='127.0.0.12', command='kill_ports', ports=[]), 'ports: name at least one port'),
    (dict(device='127.0.0.12', command='reboot', password='a\nb'), 'password holds a line end or a '
     'NUL byte, which no device password can'),
    (dict(device='127.0.0.12', command='reboot', port=70000), 'port: 70000 is no UDP port: give a '
     'number from 1 to 65535'),
    (dict(device='127.0.0.12', command='reboot', broadcast='10.1.2'), 'broadcast: 10.1.2 is no '
     'broadcast address such as 192.168.1.255'),
])
def test_what_the_tool_would_refuse_fails_before_it_runs(tool, run_module, args, message):
    outcome = run_module(quorvel_command.main, args)
    assert outcome['failed']
    assert outcome['msg'] == message
    assert tool.calls() == []
