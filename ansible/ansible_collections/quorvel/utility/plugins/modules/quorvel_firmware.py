#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorvel_firmware
short_description: Upgrade the firmware of Quorvel devices
description:
  - Uploads a firmware image file to the devices named, or to every device one broadcast
    search of the managed host finds, as C(quorvel upgrade --json) does.
  - The devices are found once and every password is had before the first upload; a device
    that fails leaves the others going, and the module then fails with the tool's words for
    each device that failed.
  - Reports a change only when a device took the image.
version_added: 2.2.0
author:
  - Quorvel utility maintainers (@quorvel)
options:
  image:
    description:
      - The firmware image file (C(.hex)) on the managed host, as C(quorvel image pack) makes it.
    type: path
    required: true
  devices:
    description:
      - The devices to upgrade, each by its MAC address (such as C(02-51-0D-00-00-0C), found by a
        broadcast search) or its IPv4 address.
      - An empty list upgrades nothing and changes nothing.
    type: list
    elements: str
    default: []
  all:
    description:
      - Upgrade every device one broadcast search finds, in place of I(devices).
    type: bool
    default: false
  skip_version:
    description:
      - Leave the devices that report this firmware version (reported as C(SKIPPED)).
    type: str
  parallel:
    description:
      - How many uploads run at once; without it, the number of the host's cores.
    type: int
  password:
    description:
      - The password of every device that has one.
    type: str
  passwords:
    description:
      - Passwords by MAC address; a device that has a password and is not listed fails.
      - A MAC address with an empty password is left out, as a device without one.
    type: dict
extends_documentation_fragment:
  - quorvel.utility.common
attributes:
  check_mode:
    support: full
    description:
      - Runs C(quorvel upgrade --dry-run), which checks the image, finds the devices and refuses
        what the upgrade would refuse (a shared address, a device not found, a password that
        cannot be had), then uploads nothing; reports each device the upgrade would go to as
        C(WOULD_UPGRADE), the others as the upgrade would, and fails where the upgrade would.
notes:
  - I(password) and I(passwords) go to the tool on its standard input and are never logged.
  - A device is upgraded when it acknowledged every byte of the image; one that then did not
    confirm it is still reported as upgraded, with I(confirmed=false) and a warning.
seealso:
  - module: quorvel.utility.quorvel_device_info
'''

EXAMPLES = r'''
- name: Upgrade every device of the site not yet on 2.3.0
  quorvel.utility.quorvel_firmware:
    image: /srv/firmware/quorvel-2.3.0.hex
    all: true
    skip_version: 2.3.0
    parallel: 4
    passwords: "{{ vault_device_passwords }}"

- name: Find the devices below 2.3.0 ...
  quorvel.utility.quorvel_device_info:
  register: site

- name: ... and upgrade them
  quorvel.utility.quorvel_firmware:
    image: /srv/firmware/quorvel-2.3.0.hex
    devices: "{{ site.devices | rejectattr('firmware', 'version', '2.3.0', '>=') | map(attribute='mac') }}"
    password: "{{ vault_site_password }}"
'''

RETURN = r'''
device_results:
  description:
    - One entry per device, as C(quorvel upgrade --json) reports them; in check mode as
      C(quorvel upgrade --dry-run --json) does.
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: The device's MAC address, or null for an address at which nothing answered.
      type: str
      sample: 02-51-0D-00-00-0C
    ip:
      description: The device's IPv4 address, or null for a MAC address not found.
      type: str
      sample: 192.168.1.20
    result:
      description:
        - C(DEV_OK) upgraded; C(SKIPPED) left on I(skip_version); C(DEV_NO_ANSWER) not found;
          C(DEV_CONNECT_ERROR) or C(DEV_TRANSFER_ERROR) the upload failed (also a wrong
          password); C(SHARED_ADDRESS) another device answers at its address, so nothing was
          sent; C(DEV_STOPPED) stopped.
        - In check mode C(WOULD_UPGRADE) for a device the upgrade would go to; the others as
          the upgrade would report them.
      type: str
      sample: DEV_OK
    message:
      description: The tool's words for the outcome.
      type: str
      sample: Firmware upgrade successful!
    confirmed:
      description: The device said it had the whole image.
      type: bool
      sample: true
    contacted:
      description: A connection to the device was attempted; false in check mode.
      type: bool
      sample: true
    body_bytes_sent:
      description: The image's body bytes handed to the connection (the device holds at most
        these); 0 in check mode.
      type: int
      sample: 200003
    body_bytes:
      description: The length of the image's body.
      type: int
      sample: 200003
    name:
      description: The device's name as the search heard it; null when not searched or not found.
      type: str
      sample: Dock 12
    version:
      description: The firmware version the device reported before the upgrade; null as for
        I(name).
      type: str
      sample: 2.2.0
    time:
      description: When the device's outcome came, in UTC; null in check mode.
      type: str
      sample: "2026-03-01T14:05:09Z"
    image:
      description: The image file's name.
      type: str
      sample: release.hex
    image_sha256:
      description: The SHA-256 digest of the image file.
      type: str
      sample: 13d670ac1f984c445079fd7b2ca1404d0209b9bb339b204cf0a9454669aee25b
    user:
      description: The local user the tool ran as.
      type: str
      sample: operator
upgraded_devices:
  description: The devices upgraded (in check mode, that would be), by MAC address or, when none
    is known, by IPv4 address.
  returned: always
  type: list
  elements: str
  sample: [02-51-0D-00-00-0C]
skipped_devices:
  description: The MAC addresses of the devices left on I(skip_version).
  returned: always
  type: list
  elements: str
  sample: []
failed_devices:
  description: The devices that failed (in check mode, that would), by MAC address or, when none
    is known, by IPv4 address.
  returned: always
  type: list
  elements: str
  sample: []
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorvel.utility.plugins.module_utils.quorvel import (
    EXIT_INTERRUPTED, EXIT_OK, EXIT_SOME_FAILED, Tool, argument_spec, check_common_options,
    check_password, is_address, normal_mac, password_map_text, reason, reason_lines)

# The result the tool's report gives a device that took the image, and in a
# dry run one the upgrade would go to.
TAKEN = 'DEV_OK'
WOULD_TAKE = 'WOULD_UPGRADE'


def name_of(entry):
    return entry.get('mac') or entry.get('ip') or '?'


def device_line(entry):
    return '%s (%s): %s' % (entry.get('mac') or '-', entry.get('ip') or '-', entry['message'])


def password_input(module):
    """The tool's options and standard input for the passwords given."""
    password = module.params['password']
    passwords = module.params['passwords']
    if passwords:
        text, why = password_map_text(passwords)
        if why:
            module.fail_json(msg=why)
        if text is not None:
            return ['--password-map', '-'], text
    elif password is not None:
        why = check_password('password', password)
        if why:
            module.fail_json(msg=why)
        return ['--password-file', '-'], password + '\n'
    return [], ''


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            image=dict(type='path', required=True),
            devices=dict(type='list', elements='str', default=[]),
            all=dict(type='bool', default=False),
            skip_version=dict(type='str'),
            parallel=dict(type='int'),
            password=dict(type='str', no_log=True),
            passwords=dict(type='dict', no_log=True),
        ),
        mutually_exclusive=[('all', 'devices'), ('password', 'passwords')],
        supports_check_mode=True,
    )
    params = module.params
    check_common_options(module)
    for name in params['devices']:
        if not normal_mac(name) and not is_address(name):
            module.fail_json(msg='devices: %s is neither a MAC address such as 02-51-0D-00-00-0C '
                             'nor an IPv4 address' % name)
    if params['parallel'] is not None and not 1 <= params['parallel'] <= 1024:
        module.fail_json(msg='parallel: give a number from 1 to 1024')
    empty = dict(changed=False, device_results=[], upgraded_devices=[], skipped_devices=[],
                 failed_devices=[])
    if not params['all'] and not params['devices']:
        module.exit_json(msg='No device to upgrade', **empty)
    password_args, stdin = password_input(module)
    tool = Tool(module)

    # Check mode runs the same command with --dry-run: the tool finds and
    # refuses as the upgrade would, and sends nothing.
    args = ['upgrade'] + params['devices'] + [params['image'], '--json']
    if module.check_mode:
        args.append('--dry-run')
    if params['all']:
        args.append('--all')
    args += tool.seconds_args()
    if params['skip_version'] is not None:
        args += ['--skip-firmware', params['skip_version']]
    if params['parallel'] is not None:
        args += ['--parallel', str(params['parallel'])]
    rc, stdout, stderr = tool.run(args + password_args, stdin)
    if rc not in (EXIT_OK, EXIT_SOME_FAILED, EXIT_INTERRUPTED) or not stdout.strip():
        tool.fail(rc, stderr)
    results = tool.read_json(rc, stdout, stderr)
    if rc == EXIT_OK:
        # A list that was full, say; a failure's lines go into the message.
        tool.warn_from(stderr)

    taken = WOULD_TAKE if module.check_mode else TAKEN
    failed = [r for r in results if r['result'] not in (taken, 'SKIPPED')]
    outcome = dict(
        changed=any(r['result'] == taken for r in results),
        device_results=results,
        upgraded_devices=[name_of(r) for r in results if r['result'] == taken],
        skipped_devices=[name_of(r) for r in results if r['result'] == 'SKIPPED'],
        failed_devices=[name_of(r) for r in failed],
    )
    for entry in results:
        if entry['result'] == TAKEN and not entry.get('confirmed'):
            module.warn('%s took every byte of the image but did not confirm it' % name_of(entry))
    if rc == EXIT_OK:
        module.exit_json(**outcome)
    if rc == EXIT_INTERRUPTED or not failed:
        # Stopped, or a failure of no one device: the tool's words say it.
        message = reason(stderr) or 'quorvel exited with status %d' % rc
    else:
        # Each failed device's words, then what else the tool said (a list
        # that was full, say); its own lines of those devices are left out.
        others = [line for line in reason_lines(stderr)
                  if not any(r['message'] in line for r in failed)]
        message = '%d of %d devices %s: %s' % (
            len(failed), len(results), 'would fail' if module.check_mode else 'failed',
            '; '.join([device_line(r) for r in failed] + others))
    module.fail_json(msg=message, rc=rc, stderr=stderr, **outcome)


if __name__ == '__main__':
    main()
