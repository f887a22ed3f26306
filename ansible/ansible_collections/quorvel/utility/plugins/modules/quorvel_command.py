#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorvel_command
short_description: Reboot a Quorvel device, change its address or kill its ports
description:
  - Sends one command to one device, as C(quorvel reboot), C(quorvel set-ip) and
    C(quorvel kill-ports) do, and reports the device's answer.
  - I(command=set_ip) changes nothing when the device already has the address.
  - I(command=reboot) and I(command=kill_ports) change the device each time they run; make
    them handlers, or give them a C(when), to keep a playbook idempotent.
version_added: 2.2.0
author:
  - Quorvel utility maintainers (@quorvel)
options:
  device:
    description:
      - The device, by its MAC address (such as C(02-51-0D-00-00-0C), found by a broadcast
        search, also outside the host's subnet) or by its IPv4 address.
    type: str
    required: true
  command:
    description:
      - What the device is told to do.
    type: str
    required: true
    choices: [reboot, set_ip, kill_ports]
  new_ip:
    description:
      - The device's new IPv4 address, for I(command=set_ip). The device keeps it until it
        restarts.
    type: str
  ports:
    description:
      - The ports to kill, counted from 1, for I(command=kill_ports).
    type: list
    elements: int
  password:
    description:
      - The device's password, when it has one.
    type: str
extends_documentation_fragment:
  - quorvel.utility.common
attributes:
  check_mode:
    support: full
    description:
      - Runs the tool's command with C(--dry-run), which finds the device and refuses what the
        command would refuse (a port beyond the device's, a password that cannot be had), then
        sends nothing; reports C(WOULD_CHANGE), and fails where the command would.
notes:
  - Name a device by its MAC address for I(command=set_ip) to be idempotent across runs, as a
    device moved no longer answers at its old address.
  - Finding a device by its MAC address takes a broadcast search of I(seconds); I(command=set_ip)
    finds it once with C(--dry-run) to compare its address and once more to send the command.
seealso:
  - module: quorvel.utility.quorvel_device_info
'''

EXAMPLES = r'''
- name: Give the loading bay's device its address for the day
  quorvel.utility.quorvel_command:
    device: 02-51-0D-00-00-02
    command: set_ip
    new_ip: 192.168.1.22
    password: "{{ vault_passwords['02-51-0D-00-00-02'] }}"

- name: Kill ports 1 to 4 of the device at 192.168.1.20
  quorvel.utility.quorvel_command:
    device: 192.168.1.20
    command: kill_ports
    ports: [1, 2, 3, 4]

- name: Restart a device once its firmware was upgraded
  quorvel.utility.quorvel_command:
    device: "{{ item }}"
    command: reboot
  loop: "{{ upgrade.upgraded_devices }}"
'''

RETURN = r'''
device:
  description: The device and the outcome, as the tool's C(--json) reports them.
  returned: when the device was looked for
  type: dict
  contains:
    mac:
      description: The device's MAC address, or null when it was named by address and not found.
      type: str
      sample: 02-51-0D-00-00-02
    ip:
      description:
        - The device's IPv4 address when it was found; after I(command=set_ip), its new one.
      type: str
      sample: 192.168.1.22
    result:
      description:
        - C(DEV_OK) carried out; C(DEV_NO_ANSWER) not found or no answer; C(DEV_DENIED) wrong
          password; C(REFUSED) the command does not fit the device (a port beyond its number
          of ports), nothing sent; C(NO_PASSWORD) the device has a password and none was given;
          C(UNCHANGED) the device already has I(new_ip); in check mode C(WOULD_CHANGE) for a
          command that would be sent, the others as the command would end.
      type: str
      sample: DEV_OK
    message:
      description: The tool's words for the outcome.
      type: str
      sample: IP address changed OK!
previous_ip:
  description: The device's address before I(command=set_ip).
  returned: when I(command=set_ip) found the device
  type: str
  sample: 192.168.1.20
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorvel.utility.plugins.module_utils.quorvel import (
    EXIT_OK, Tool, argument_spec, check_password, is_address, normal_mac)

TOOL_COMMANDS = dict(reboot='reboot', set_ip='set-ip', kill_ports='kill-ports')

# The result the tool's --dry-run gives a command it would send.
WOULD_CHANGE = 'WOULD_CHANGE'


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            device=dict(type='str', required=True),
            command=dict(type='str', required=True, choices=list(TOOL_COMMANDS)),
            new_ip=dict(type='str'),
            ports=dict(type='list', elements='int'),
            password=dict(type='str', no_log=True),
        ),
        required_if=[('command', 'set_ip', ['new_ip']), ('command', 'kill_ports', ['ports'])],
        supports_check_mode=True,
    )
    params = module.params
    name = params['device']
    command = params['command']
    if not normal_mac(name) and not is_address(name):
        module.fail_json(msg='device: %s is neither a MAC address such as 02-51-0D-00-00-0C nor '
                         'an IPv4 address' % name)
    operands = []
    if command == 'set_ip':
        if not is_address(params['new_ip']):
            module.fail_json(msg='new_ip: %s is no IPv4 address such as 192.168.1.21'
                             % params['new_ip'])
        operands = [params['new_ip']]
    elif command == 'kill_ports':
        if not params['ports']:
            module.fail_json(msg='ports: name at least one port')
        operands = [','.join(str(port) for port in params['ports'])]
    password_args, stdin = [], ''
    if params['password'] is not None:
        why = check_password('password', params['password'])
        if why:
            module.fail_json(msg=why)
        password_args, stdin = ['--password-file', '-'], params['password'] + '\n'
    tool = Tool(module)
    args = [TOOL_COMMANDS[command], name] + operands + ['--json'] + tool.seconds_args()

    def run(dry_run):
        """The tool's report of the command (its dry run's) and its exit status."""
        rc, stdout, stderr = tool.run(args + (['--dry-run'] if dry_run else []) + password_args,
                                      stdin)
        if not stdout.strip():
            # Refused before the device was looked for: the tool's words are on stderr.
            tool.fail(rc, stderr)
        return tool.read_json(rc, stdout, stderr), rc, stderr

    previous = {}
    # set-ip asks the tool for the device first, to leave one that has the
    # address already; check mode asks it what the command would do.
    if command == 'set_ip' or module.check_mode:
        report, rc, stderr = run(dry_run=True)
        if command == 'set_ip' and report.get('mac'):
            previous['previous_ip'] = report.get('ip')
            if report.get('ip') == params['new_ip']:
                module.exit_json(changed=False, device=dict(
                    mac=report['mac'], ip=report['ip'], result='UNCHANGED',
                    message='The device has the address %s already' % report['ip']), **previous)
        if rc != EXIT_OK or report.get('result') != WOULD_CHANGE:
            tool.fail(rc, stderr, msg=report.get('message'), device=report, changed=False,
                      **previous)
        if module.check_mode:
            tool.warn_from(stderr)
            module.exit_json(changed=True, device=report, **previous)

    report, rc, stderr = run(dry_run=False)
    if rc != EXIT_OK or report.get('result') != 'DEV_OK':
        tool.fail(rc, stderr, msg=report.get('message'), device=report, changed=False, **previous)
    tool.warn_from(stderr)
    if command == 'set_ip':
        report['ip'] = params['new_ip']
    module.exit_json(changed=True, device=report, **previous)


if __name__ == '__main__':
    main()
