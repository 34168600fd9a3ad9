#!/usr/bin/env python3
"""Checks the resources of the Windows launcher executable, which Wine would not miss.

Usage: check_resources.py lunvar-launcher.exe
Reads them back with x86_64-w64-mingw32-windres (-O rc for the version record, -O res for the
exact bytes of the manifest and icon images) and checks the version record, the application
manifest (common controls 6, per-monitor DPI awareness, long paths) and the multi-size 32-bit icon.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, fail  # noqa: E402

WINDRES = "x86_64-w64-mingw32-windres"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def read_res(path):
    """Yields (type, name, data) from a .res file: 32-bit aligned headers, each followed by its data."""
    with open(path, "rb") as f:
        blob = f.read()
    at = 0
    while at + 8 <= len(blob):
        data_size, header_size = struct.unpack_from("<II", blob, at)
        fields = at + 8

        def ident(pos):
            if struct.unpack_from("<H", blob, pos)[0] == 0xFFFF:
                return struct.unpack_from("<H", blob, pos + 2)[0], pos + 4
            end = pos
            while struct.unpack_from("<H", blob, end)[0] != 0:
                end += 2
            return blob[pos:end].decode("utf-16-le"), end + 2

        rtype, pos = ident(fields)
        name, _ = ident(pos)
        data = blob[at + header_size:at + header_size + data_size]
        if data_size:
            yield rtype, name, data
        at += header_size + data_size
        at = (at + 3) & ~3


def main():
    exe = sys.argv[1]
    rc = subprocess.run([WINDRES, "-i", exe, "-O", "rc"], capture_output=True, text=True, errors="replace")
    check(rc.returncode == 0, "windres reads the executable's resources")
    text = rc.stdout
    check(re.search(r"FILEVERSION\s+0,\s*1,\s*3,\s*0", text) is not None, "file version 0.1.3.0")
    check(re.search(r"PRODUCTVERSION\s+0,\s*1,\s*3,\s*0", text) is not None, "product version 0.1.3.0")
    for key, value in [("CompanyName", "Lunvar"), ("ProductName", "LunvarLauncher"),
                       ("FileDescription", "LunvarLauncher"), ("FileVersion", "0.1.3.0"),
                       ("ProductVersion", "0.1.3.0")]:
        check(re.search(r'VALUE\s+"%s",\s+"%s"' % (key, re.escape(value)), text) is not None, f'{key} is "{value}"')

    with tempfile.TemporaryDirectory() as work:
        res = os.path.join(work, "launcher.res")
        subprocess.run([WINDRES, "-i", exe, "-O", "res", "-o", res], check=True)
        entries = list(read_res(res))

    manifests = [data for rtype, name, data in entries if rtype == RT_MANIFEST and name == 1]
    check(len(manifests) == 1, "one application manifest (resource 1)")
    manifest = manifests[0].decode("utf-8")
    check(re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"', manifest) is not None,
          "the manifest depends on common controls 6.0.0.0")
    check("PerMonitorV2" in manifest and "true/pm" in manifest, "the manifest declares per-monitor DPI awareness")
    check(re.search(r'<longPathAware xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">true'
                    r'</longPathAware>', manifest) is not None, "the manifest declares long-path awareness")

    groups = [data for rtype, name, data in entries if rtype == RT_GROUP_ICON]
    check(len(groups) == 1, "one application icon")
    group = groups[0]
    count = struct.unpack_from("<H", group, 4)[0]
    images = {name: data for rtype, name, data in entries if rtype == RT_ICON}
    sizes = []
    for i in range(count):
        width, height, _, _, _, bits, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        check(bits == 32, f"the {width}x{height} image has 32 bits per pixel")
        check(image_id in images, f"the {width}x{height} image is present")
        sizes.append(width)
    check(sorted(sizes) == [16, 24, 32, 48, 64, 256], f"the icon holds 16, 24, 32, 48, 64 and 256 pixels: {sizes}")
    print("resources: all checks passed")


if __name__ == "__main__":
    main()
