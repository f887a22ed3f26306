# -*- coding: utf-8 -*-
# Copyright 2026 Quorvel. All rights reserved.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options of every module of quorvel.utility: which tool runs, and
    # the settings it takes before its command.
    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The quorvel tool to run on the managed host.
      - A name without C(/) is looked for on the C(PATH).
    type: str
    default: quorvel
  secret_file:
    description:
      - The file of the protocol secret on the managed host (C(--secret-file)).
      - Without it the tool looks where it always does, C($QUORVEL_SECRET_FILE), then
        C(~/.config/quorvel/protocol-secret) of the user the module runs as.
    type: path
  interfaces:
    description:
      - Network interfaces of the managed host that broadcasts leave by (C(--interface)).
      - Without them broadcasts leave by every interface that is up and can broadcast.
    type: list
    elements: str
  broadcast:
    description:
      - The broadcast address searches go to (C(--broadcast)), four decimal numbers such as
        C(192.168.1.255).
      - Without it, C(255.255.255.255).
    type: str
  port:
    description:
      - The devices' UDP and TCP port (C(--port)), from 1 to 65535; without it 9000.
    type: int
  seconds:
    description:
      - How long a broadcast search waits for answers (C(--seconds)), from 0 to 3600; without
        it 7 seconds.
      - A broadcast search runs for every device named by its MAC address.
    type: int
notes:
  - The modules run the C(quorvel) command-line tool on the managed host, the site's PC or
    server on the devices' LAN, as C(quorvel ... --json) and read its report.
  - A password goes to the tool on its standard input, never on its command line, and is
    never logged.
requirements:
  - The quorvel tool (package C(quorvel-utility)) on the managed host.
'''
