#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorvel_device_info
short_description: List the Quorvel devices a site's host can reach
description:
  - Finds the Quorvel terminal servers on the managed host's LAN by a broadcast search, or
    asks given addresses, as C(quorvel search) and C(quorvel connect) do.
  - Changes nothing on the host or on any device.
version_added: 2.2.0
author:
  - Quorvel utility maintainers (@quorvel)
options:
  addresses:
    description:
      - IPv4 addresses to ask, each on its own (C(quorvel connect)), in place of the
        broadcast search. Reaches devices that broadcasts do not, in other subnets.
    type: list
    elements: str
extends_documentation_fragment:
  - quorvel.utility.common
attributes:
  check_mode:
    support: full
    description: Nothing is changed in either mode.
'''

EXAMPLES = r'''
- name: List the devices of the site's LAN
  quorvel.utility.quorvel_device_info:
    seconds: 3
  register: site

- name: Name the devices below firmware 2.3.0
  ansible.builtin.debug:
    msg: "{{ site.devices | rejectattr('firmware', 'version', '2.3.0', '>=') | map(attribute='mac') }}"

- name: Ask two devices in another subnet
  quorvel.utility.quorvel_device_info:
    addresses:
      - 10.20.0.7
      - 10.20.0.8
    secret_file: /etc/quorvel/protocol-secret
'''

RETURN = r'''
devices:
  description: The devices that answered, each once, as C(quorvel search --json) lists them.
  returned: always
  type: list
  elements: dict
  contains:
    name:
      description: The device's name.
      type: str
      sample: Loading bay
    position:
      description: Where it stands, as set on the device.
      type: str
      sample: Warehouse A
    ports:
      description: Its number of serial ports (0 or -1 for none).
      type: int
      sample: 8
    ip:
      description: Its IPv4 address.
      type: str
      sample: 192.168.1.20
    mac:
      description: Its MAC address.
      type: str
      sample: 02-51-0D-00-00-02
    firmware:
      description: The firmware version it reports.
      type: str
      sample: 2.1.4
    password:
      description: Whether the device has a password.
      type: bool
      sample: true
not_found:
  description: The addresses asked at which no device answered.
  returned: always
  type: list
  elements: str
  sample: [10.20.0.8]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorvel.utility.plugins.module_utils.quorvel import (
    Tool, argument_spec, is_address)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(addresses=dict(type='list', elements='str')),
        supports_check_mode=True,
    )
    addresses = module.params['addresses']
    for address in addresses or []:
        if not is_address(address):
            module.fail_json(msg='addresses: %s is no IPv4 address such as 192.168.1.20' % address)
    tool = Tool(module)

    devices = []
    not_found = []
    if addresses:
        for address in addresses:
            answered, rc, stderr = tool.connect(address)
            tool.warn_from(stderr)
            if not answered:
                not_found.append(address)
            for device in answered:
                if all(device['mac'] != d['mac'] for d in devices):
                    devices.append(device)
    else:
        # A site whose devices are all off is still a site: no answer is
        # an empty list and the tool's words as a warning, no failure.
        devices, rc, stderr = tool.search()
        tool.warn_from(stderr)

    module.exit_json(changed=False, devices=devices, not_found=not_found)


if __name__ == '__main__':
    main()
