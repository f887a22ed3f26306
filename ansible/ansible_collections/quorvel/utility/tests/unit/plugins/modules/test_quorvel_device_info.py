# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest

from ansible_collections.quorvel.utility.plugins.modules import quorvel_device_info

from .conftest import TOOL_OUTPUTS


def test_search_lists_the_devices_as_the_tool_does(tool, run_module):
    tool.answer('search', 'search')
    result = run_module(quorvel_device_info.main, dict(
        secret_file='/etc/quorvel/secret', port=19000, broadcast='10.1.0.255',
        interfaces=['eth0', 'eth1'], seconds=2))
    assert result['changed'] is False
    assert result['devices'] == json.loads(TOOL_OUTPUTS['search']['stdout'])
    assert result['devices'][1] == dict(name='Loading bay', position='Warehouse A', ports=8,
                                        ip='127.0.0.12', mac='02-51-0D-00-00-02',
                                        firmware='2.1.4', password=True)
    [call] = tool.calls()
    assert call['args'] == ['--secret-file', '/etc/quorvel/secret', '--port', '19000',
                            '--broadcast', '10.1.0.255', '--interface', 'eth0',
                            '--interface', 'eth1', 'search', '--json', '--seconds', '2']


def test_a_site_where_nobody_answers_is_an_empty_list_with_a_warning(tool, run_module):
    tool.answer('search_nobody', 'search')
    result = run_module(quorvel_device_info.main, {})
    assert result['devices'] == []
    assert result['warnings'] == ['Quorvel device not found or no power!']


def test_addresses_are_asked_each_and_the_silent_ones_named(tool, run_module):
    tool.answer('connect_loading_bay', 'connect', '127.0.0.12')
    tool.answer('connect_nobody', 'connect', '127.0.0.99')
    result = run_module(quorvel_device_info.main, dict(addresses=['127.0.0.12', '127.0.0.99']))
    assert [d['mac'] for d in result['devices']] == ['02-51-0D-00-00-02']
    assert result['not_found'] == ['127.0.0.99']
    assert tool.commands() == ['connect', 'connect']


def test_an_address_the_tool_would_refuse_fails_before_it_runs(tool, run_module):
    result = run_module(quorvel_device_info.main, dict(addresses=['10.1.2']))
    assert result['failed']
    assert result['msg'] == 'addresses: 10.1.2 is no IPv4 address such as 192.168.1.20'
    assert tool.calls() == []


def test_a_tool_that_cannot_run_fails_with_its_words(tool, run_module):
    tool.answer(dict(rc=78, stdout='', stderr='Cannot read the protocol secret /x: No such file '
                     'or directory\n'), 'search')
    result = run_module(quorvel_device_info.main, dict(secret_file='/x'))
    assert result['failed']
    assert result['rc'] == 78
    assert result['msg'] == 'Cannot read the protocol secret /x: No such file or directory'


def test_a_usage_error_fails_with_the_tools_reason_not_its_hint(tool, run_module):
    # As the tool refuses an option: its reason, then a hint for a command line.
    tool.answer('search_bad_port', 'search')
    assert TOOL_OUTPUTS['search_bad_port']['stderr'].endswith(
        'Run with --help for more information.\n')
    result = run_module(quorvel_device_info.main, {})
    assert result['failed']
    assert result['rc'] == 64
    assert result['msg'] == '--port: Value 70000 not in range 1 to 65535'


@pytest.mark.parametrize('args, message', [
    (dict(port=70000), 'port: 70000 is no UDP port: give a number from 1 to 65535'),
    (dict(broadcast='10.1.2'), 'broadcast: 10.1.2 is no broadcast address such as 192.168.1.255'),
    (dict(interfaces=['']), "interfaces: '' is no network interface name"),
])
def test_common_options_the_tool_would_refuse_fail_before_it_runs(tool, run_module, args, message):
    result = run_module(quorvel_device_info.main, args)
    assert result['failed']
    assert result['msg'] == message
    assert tool.calls() == []
