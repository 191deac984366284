#!/usr/bin/env python3
"""Writes the country tables of the default carrier bundle into this folder.

MCC2ISO.plist  {MCC text: ISO 3166 alpha-2 code}
ISO2MCC.plist  {ISO code: [MCC texts, ascending]}
EUISO.plist    {"eu-countries": [ISO codes of the EU member states]}

The MCC to country data comes from the public-domain provider database of Debian's
mobile-broadband-provider-info package (serviceproviders.xml): each <network-id mcc=...> inside
a <country code=...>. An MCC that appears under several countries (the database lists a few
networks of one country under a neighbour) goes to the country that lists it most often, and
ISO2MCC is the exact inverse of MCC2ISO. Codes are lower case, as the database writes them.

Run again after updating the package:
    python3 make_country_tables.py [path/to/serviceproviders.xml]
"""

import collections
import os
import plistlib
import sys
import xml.etree.ElementTree as ET

DEFAULT_SOURCE = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml"

# The 27 member states of the European Union (since 1 February 2020), ISO 3166 alpha-2.
EU_MEMBER_STATES = [
    "at", "be", "bg", "cy", "cz", "de", "dk", "ee", "es", "fi", "fr", "gr", "hr", "hu",
    "ie", "it", "lt", "lu", "lv", "mt", "nl", "pl", "pt", "ro", "se", "si", "sk",
]


def mcc_to_iso(source):
    votes = collections.defaultdict(collections.Counter)
    for country in ET.parse(source).getroot().iter("country"):
        code = country.get("code", "").strip().lower()
        if len(code) != 2:
            continue
        for network in country.iter("network-id"):
            mcc = network.get("mcc", "").strip()
            if len(mcc) == 3 and mcc.isdigit():
                votes[mcc][code] += 1
    # most_common orders ties by first appearance; sort first so ties go to the lower code.
    return {mcc: sorted(c.items(), key=lambda kv: (-kv[1], kv[0]))[0][0] for mcc, c in votes.items()}


def write(name, value):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    text = plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=True).decode("utf-8")
    # The document type line is optional for readers; leave it out.
    lines = [l for l in text.splitlines(keepends=True) if not l.startswith("<!DOCTYPE")]
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(lines))


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    mcc2iso = mcc_to_iso(source)
    iso2mcc = collections.defaultdict(list)
    for mcc in sorted(mcc2iso):
        iso2mcc[mcc2iso[mcc]].append(mcc)
    write("MCC2ISO.plist", dict(sorted(mcc2iso.items())))
    write("ISO2MCC.plist", dict(sorted(iso2mcc.items())))
    write("EUISO.plist", {"eu-countries": sorted(EU_MEMBER_STATES)})
    print(f"{len(mcc2iso)} MCCs, {len(iso2mcc)} countries, {len(EU_MEMBER_STATES)} EU states")


if __name__ == "__main__":
    main()
