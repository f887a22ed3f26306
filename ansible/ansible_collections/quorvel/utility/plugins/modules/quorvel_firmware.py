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
  - With I(expect_version), each device that took the image is asked again, by its MAC
    address, until it reports that version (it may restart and come back at its own pace), and
    only a device that reports it counts as upgraded; devices already on it are skipped, so a
    second run changes nothing.
  - With I(waves), the devices are upgraded in waves that start one after the other and stop on
    their own when a wave's failures pass I(max_failures); the devices not reached are reported
    as left out, and the task fails.
  - I(retry_report) upgrades only the devices an earlier run's report did not leave upgraded or
    skipped.
  - Reports a change only when a device took the image, as the tool's report says of each.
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
  expect_version:
    description:
      - The firmware version the image holds (C(--expect-version)).
      - Each device that took the image is asked again, by its MAC address, wherever it answers
        after its restart, until it reports this version; then it is C(VERIFIED). One that
        reports another version until I(verify_timeout) is C(OTHER_VERSION) (the new image did
        not boot, say, and it fell back), one not heard within it C(NOT_BACK); both fail the task.
      - Devices that already report this version are skipped, as with I(skip_version).
      - Without it, a device counts as upgraded once it has taken the image.
    type: str
  verify_timeout:
    description:
      - How many seconds, from 1 to 3600, a device has to report I(expect_version) after its upload
        (C(--verify-timeout)); without it, the tool's 300, time for a device to write the image and
        restart.
      - Waiting for the devices holds no upload slot; the next wave starts once every device of the
        current one is verified or has failed.
    type: int
  waves:
    description:
      - Upgrade the devices in waves (C(--waves)), each given by how many devices have had their
        turn once it ends, a count or a percentage of them all; C([1, 10%, 100%]) is one device,
        then the others up to a tenth of the devices, then the rest. A percentage is rounded up,
        and a wave takes at least one device.
      - A wave starts once every device of the one before is verified (with I(expect_version))
        or has taken the image, or has failed.
      - Devices named in I(devices) go in the order given; with I(all), in the order the search
        found them.
      - Devices beyond the last wave are left out (C(LEFT_OUT)), with a warning.
      - A string of the same, C(1,10%,100%), is taken too.
    type: list
    elements: raw
  max_failures:
    description:
      - Stop the rollout as soon as more devices of a wave failed (a failed upload or
        verification) than this count, or this percentage of the wave, such as C(10%)
        (C(--max-failures)); without it, 0, so the first failure stops it.
      - On a stop, uploads under way finish, no further one starts, and every device not reached
        is reported C(LEFT_OUT) with the reason; the task fails.
      - Needs I(waves).
    type: raw
  wave_pause:
    description:
      - How many seconds, from 0 to 3600, to wait between waves (C(--wave-pause)), time to watch the
        first devices run the new image.
      - Needs I(waves).
    type: int
  retry_report:
    description:
      - A report of an earlier run on the managed host (C(--retry)), the JSON list of
        I(device_results) as a playbook keeps it; only its devices whose result was neither
        C(DEV_OK), C(VERIFIED) nor C(SKIPPED) are upgraded, found again by MAC address (else IPv4
        address).
      - When every device of the report was upgraded or skipped, no device is upgraded and the
        task changes nothing.
      - Give it in place of I(devices) and I(all).
    type: path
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
  - Without I(expect_version), a device is upgraded when it acknowledged every byte of the image;
    one that then did not confirm it is still reported as upgraded, with I(confirmed=false) and a
    warning.
  - A task that fails after a device took the image still reports C(changed), and the devices
    that took it without being verified in I(unverified_devices).
  - In check mode the tool's dry run reports every device the upgrade would go to as
    C(WOULD_UPGRADE), whatever its wave; it skips the devices on I(expect_version) as the run would.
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

- name: Roll 2.3.0 out in waves, each device verified running it
  quorvel.utility.quorvel_firmware:
    image: /srv/firmware/quorvel-2.3.0.hex
    all: true
    expect_version: 2.3.0
    verify_timeout: 600
    waves: [1, 10%, 100%]
    max_failures: 5%
    wave_pause: 300
    passwords: "{{ vault_device_passwords }}"
  register: rollout

- name: Show what each device runs
  ansible.builtin.debug:
    msg: "{{ item.mac }}: wave {{ item.wave }}, {{ item.version }} -> {{ item.version_after }}: {{ item.result }}"
  loop: "{{ rollout.device_results }}"
  loop_control:
    label: "{{ item.mac }}"

- name: Keep the rollout's report on the host ...
  ansible.builtin.copy:
    content: "{{ rollout.device_results | to_json }}"
    dest: /var/lib/quorvel/rollout-2.3.0.json
    mode: "0600"

- name: ... and later upgrade only the devices it did not leave upgraded
  quorvel.utility.quorvel_firmware:
    image: /srv/firmware/quorvel-2.3.0.hex
    retry_report: /var/lib/quorvel/rollout-2.3.0.json
    expect_version: 2.3.0
    passwords: "{{ vault_device_passwords }}"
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
        - C(DEV_OK) upgraded; C(SKIPPED) left on I(skip_version) or I(expect_version);
          C(DEV_NO_ANSWER) not found; C(DEV_CONNECT_ERROR) or C(DEV_TRANSFER_ERROR) the upload
          failed (also a wrong password); C(SHARED_ADDRESS) another device answers at its
          address, so nothing was sent; C(LIST_FULL) heard beyond a full device list, so not
          reached; C(DEV_STOPPED) stopped.
        - With I(expect_version), a device that took the image is C(VERIFIED) when it reported
          the version, C(OTHER_VERSION) when it reported another one until the timeout,
          C(NOT_BACK) when it was not heard within it, C(NOT_VERIFIED) when the tool was stopped
          first (the image stays).
        - C(LEFT_OUT) nothing was sent, for the reason in I(message), that the rollout stopped
          after a wave with too many failures or that the device was in no wave.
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
    expected_version:
      description: The version the device was asked for after its upload (I(expect_version));
        null when it was not asked.
      type: str
      sample: 2.3.0
    version_after:
      description: The firmware version the device last reported after its upload; null when it
        was not heard.
      type: str
      sample: 2.3.0
    ip_after:
      description: The IPv4 address the device last answered from after its upload; null when it
        was not heard.
      type: str
      sample: 192.168.1.20
    wave:
      description: The device's wave, from 1; null without I(waves) and in check mode.
      type: int
      sample: 1
    uploaded_at:
      description: When the device took the image, in UTC; null when it did not.
      type: str
      sample: "2026-03-01T14:05:09Z"
    verified_at:
      description: When the device reported I(expect_version), in UTC; null when it did not.
      type: str
      sample: "2026-03-01T14:06:41Z"
upgraded_devices:
  description: The devices upgraded (in check mode, that would be), by MAC address or, when none
    is known, by IPv4 address; with I(expect_version), those verified running it.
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
    is known, by IPv4 address; also those that took the image and were not verified.
  returned: always
  type: list
  elements: str
  sample: []
unverified_devices:
  description: The MAC addresses of the devices that took the image but were not verified running
    I(expect_version) (C(OTHER_VERSION), C(NOT_BACK), C(NOT_VERIFIED)).
  returned: always
  type: list
  elements: str
  sample: [02-51-0D-00-00-0C]
left_out_devices:
  description: The devices to which nothing was sent because the rollout stopped or they were in
    no wave (C(LEFT_OUT)), by MAC address or, when none is known, by IPv4 address.
  returned: always
  type: list
  elements: str
  sample: []
'''

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorvel.utility.plugins.module_utils.quorvel import (
    EXIT_INTERRUPTED, EXIT_OK, EXIT_SOME_FAILED, Tool, argument_spec, check_common_options,
    check_password, is_address, normal_mac, password_map_text, reason, reason_lines)

# The results the tool's report gives a device that took the image: upgraded
# (without a version to verify), verified, or not verified for a reason; in
# a dry run, one the upgrade would go to.
TAKEN = 'DEV_OK'
VERIFIED = 'VERIFIED'
UNVERIFIED = ('OTHER_VERSION', 'NOT_BACK', 'NOT_VERIFIED')
WOULD_TAKE = 'WOULD_UPGRADE'
SKIPPED = 'SKIPPED'
LEFT_OUT = 'LEFT_OUT'

# The longest wait the tool takes in seconds, for a verification or a pause.
LONGEST_SECONDS = 3600

# The tool's words when a retry's report leaves nothing to upgrade: it then
# writes no report.
NOTHING_TO_RETRY = 'nothing to retry'

# How many devices of one left-out reason the task's message names.
NAMED_LEFT_OUT = 5

_COUNT_OR_PERCENT = re.compile(r'^[0-9]+%?$')


def name_of(entry):
    return entry.get('mac') or entry.get('ip') or '?'


def device_line(entry):
    return '%s (%s): %s' % (entry.get('mac') or '-', entry.get('ip') or '-', entry['message'])


def left_out_lines(results):
    """One line per reason the devices were left out, naming the first few."""
    by_reason = {}
    for entry in results:
        if entry['result'] == LEFT_OUT:
            by_reason.setdefault(entry['message'], []).append(name_of(entry))
    lines = []
    for message, names in by_reason.items():
        named = ', '.join(names[:NAMED_LEFT_OUT])
        if len(names) > NAMED_LEFT_OUT:
            named += ' and %d more' % (len(names) - NAMED_LEFT_OUT)
        lines.append('%s: %s' % (named, message))
    return lines


def count_or_percent(value):
    """The text of a count or a percentage (3, '3', '10%'), or None."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        text = str(value)
    elif isinstance(value, str):
        text = value.strip()
    else:
        return None
    return text if _COUNT_OR_PERCENT.match(text) else None


def seconds_arg(module, name, option, lowest):
    """The tool's option of a whole number of seconds the module's option gives."""
    seconds = module.params[name]
    if seconds is None:
        return []
    if not lowest <= seconds <= LONGEST_SECONDS:
        module.fail_json(msg='%s: give a whole number of seconds from %d to %d, not %d'
                         % (name, lowest, LONGEST_SECONDS, seconds))
    return [option, str(seconds)]


def rollout_args(module):
    """The tool's options of a verified rollout in waves, as the module's name them."""
    params = module.params
    args = []
    if params['expect_version'] is not None:
        if not params['expect_version'].strip():
            module.fail_json(msg='expect_version: give the version the image holds, such as 2.3.0')
        args += ['--expect-version', params['expect_version']]
    args += seconds_arg(module, 'verify_timeout', '--verify-timeout', 1)
    if params['waves']:
        waves = [count_or_percent(wave) for wave in params['waves']]
        if None in waves:
            module.fail_json(msg='waves: give counts or percentages of the devices, such as '
                             '[1, 10%%, 100%%], not %s' % params['waves'])
        args += ['--waves', ','.join(waves)]
    if params['max_failures'] is not None:
        limit = count_or_percent(params['max_failures'])
        if limit is None:
            module.fail_json(msg='max_failures: give a count or a percentage of the wave, such as '
                             '1 or 10%%, not %s' % params['max_failures'])
        args += ['--max-failures', limit]
    args += seconds_arg(module, 'wave_pause', '--wave-pause', 0)
    return args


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


def read_results(results, check_mode):
    """What the tool's report says of the devices: the module's result
    without the keys of a failure, and the devices that failed."""
    took = (WOULD_TAKE,) if check_mode else (TAKEN, VERIFIED) + UNVERIFIED
    upgraded = (WOULD_TAKE,) if check_mode else (TAKEN, VERIFIED)
    failed = [r for r in results if r['result'] not in upgraded + (SKIPPED, LEFT_OUT)]
    outcome = dict(
        changed=any(r['result'] in took for r in results),
        device_results=results,
        upgraded_devices=[name_of(r) for r in results if r['result'] in upgraded],
        skipped_devices=[name_of(r) for r in results if r['result'] == SKIPPED],
        failed_devices=[name_of(r) for r in failed],
        unverified_devices=[name_of(r) for r in results if r['result'] in UNVERIFIED],
        left_out_devices=[name_of(r) for r in results if r['result'] == LEFT_OUT],
    )
    return outcome, failed


def failure_message(results, failed, stderr, check_mode):
    """The task's message when the tool said some device failed: each failed
    device's words, the devices a stop left out, then what else the tool
    said (a list that was full, say); its own lines of those devices are
    left out."""
    words = [r['message'] for r in results
             if r['message'] and (r in failed or r['result'] == LEFT_OUT)]
    others = [line for line in reason_lines(stderr) if not any(w in line for w in words)]
    return '%d of %d devices %s: %s' % (
        len(failed), len(results), 'would fail' if check_mode else 'failed',
        '; '.join([device_line(r) for r in failed] + left_out_lines(results) + others))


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
            expect_version=dict(type='str'),
            verify_timeout=dict(type='int'),
            waves=dict(type='list', elements='raw'),
            max_failures=dict(type='raw'),
            wave_pause=dict(type='int'),
            retry_report=dict(type='path'),
        ),
        mutually_exclusive=[('all', 'devices'), ('all', 'retry_report'),
                            ('devices', 'retry_report'), ('password', 'passwords')],
        required_by=dict(verify_timeout='expect_version', max_failures='waves',
                         wave_pause='waves'),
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
    rollout = rollout_args(module)
    empty = dict(changed=False, device_results=[], upgraded_devices=[], skipped_devices=[],
                 failed_devices=[], unverified_devices=[], left_out_devices=[])
    if not params['all'] and not params['devices'] and not params['retry_report']:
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
    if params['retry_report']:
        args += ['--retry', params['retry_report']]
    args += tool.seconds_args()
    if params['skip_version'] is not None:
        args += ['--skip-firmware', params['skip_version']]
    if params['parallel'] is not None:
        args += ['--parallel', str(params['parallel'])]
    rc, stdout, stderr = tool.run(args + rollout + password_args, stdin)
    if rc == EXIT_OK and not stdout.strip() and params['retry_report'] and \
            NOTHING_TO_RETRY in stderr:
        module.exit_json(msg=reason(stderr), **empty)
    if rc not in (EXIT_OK, EXIT_SOME_FAILED, EXIT_INTERRUPTED) or not stdout.strip():
        tool.fail(rc, stderr)
    results = tool.read_json(rc, stdout, stderr)
    if rc == EXIT_OK:
        # A list that was full, say; a failure's lines go into the message.
        tool.warn_from(stderr)

    outcome, failed = read_results(results, module.check_mode)
    for entry in results:
        if entry['result'] == TAKEN and not entry.get('confirmed'):
            module.warn('%s took every byte of the image but did not confirm it' % name_of(entry))
    if rc == EXIT_OK:
        # Devices beyond the last wave: left out as the waves asked.
        for line in left_out_lines(results):
            module.warn(line)
        module.exit_json(**outcome)
    if rc == EXIT_INTERRUPTED:
        # Stopped: the tool's words, then each device that took the image
        # and was stopped before it was verified.
        said = reason(stderr)
        message = '; '.join([said or 'quorvel exited with status %d' % rc] + [
            device_line(r) for r in results
            if r['result'] in UNVERIFIED and r['message'] not in said])
    elif not (failed or outcome['left_out_devices']):
        # A failure of no one device: the tool's words say it.
        message = reason(stderr) or 'quorvel exited with status %d' % rc
    else:
        message = failure_message(results, failed, stderr, module.check_mode)
    module.fail_json(msg=message, rc=rc, stderr=stderr, **outcome)


if __name__ == '__main__':
    main()
