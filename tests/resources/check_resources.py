#!/usr/bin/python3
"""Reads the resources back from a PE executable and checks the icon, the version information and
the application manifest that the Windows build of ZOQ Meet carries.

Standard library only. Layouts: the PE/COFF specification (resource directory tables), the Win32
VS_VERSIONINFO / VS_FIXEDFILEINFO structures, GRPICONDIR for icon groups, and PNG (RFC 2083)."""

import argparse
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
LANG_EN_US = 1033
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


class FormatError(Exception):
    pass


def unpack_from(fmt, data, offset):
    if offset < 0 or offset + struct.calcsize(fmt) > len(data):
        raise FormatError(f"structure {fmt!r} at {offset:#x} runs past the end of the data")
    return struct.unpack_from(fmt, data, offset)


def pe_layout(image):
    """Checks a PE32+ x86-64 image; returns the offset of its optional header and a function that
    maps a range of relative virtual addresses to the offset of its bytes in the file."""
    if image[:2] != b"MZ":
        raise FormatError("no MZ header")
    (pe_offset,) = unpack_from("<I", image, 0x3C)
    if image[pe_offset : pe_offset + 4] != b"PE\0\0":
        raise FormatError("no PE signature")
    coff_header = unpack_from("<HHIIIHH", image, pe_offset + 4)
    machine, section_count, optional_size = coff_header[0], coff_header[1], coff_header[5]
    if machine != 0x8664:
        raise FormatError(f"machine {machine:#x} is not x86-64")
    optional = pe_offset + 24
    (magic,) = unpack_from("<H", image, optional)
    if magic != 0x20B:
        raise FormatError(f"optional header magic {magic:#x} is not PE32+")

    sections = []
    for index in range(section_count):
        header = optional + optional_size + index * 40
        virtual_size, virtual_address, raw_size, raw_offset = unpack_from("<4I", image, header + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset, raw_size))

    def file_offset(rva, size):
        for virtual_address, span, raw_offset, raw_size in sections:
            if virtual_address <= rva and rva + size <= virtual_address + span:
                inside = rva - virtual_address
                if inside + size > raw_size or raw_offset + inside + size > len(image):
                    raise FormatError(f"RVA {rva:#x} lies outside the section's file data")
                return raw_offset + inside
        raise FormatError(f"RVA {rva:#x} is in no section")

    return optional, file_offset


def data_directory(image, optional, index):
    """(RVA, size) of the optional header's data directory entry `index`."""
    (directory_count,) = unpack_from("<I", image, optional + 108)
    if directory_count <= index:
        raise FormatError(f"no data directory {index}")
    return unpack_from("<II", image, optional + 112 + index * 8)


def read_subsystem(image):
    optional, _ = pe_layout(image)
    (subsystem,) = unpack_from("<H", image, optional + 68)
    return subsystem


def read_imported_dlls(image):
    """The names of the DLLs in the image's import table, in table order."""
    optional, file_offset = pe_layout(image)
    import_rva, _ = data_directory(image, optional, 1)
    names = []
    if import_rva == 0:
        return names
    for index in range(4096):
        descriptor = file_offset(import_rva + 20 * index, 20)
        lookup, _, _, name_rva, thunks = unpack_from("<5I", image, descriptor)
        if (lookup, name_rva, thunks) == (0, 0, 0):
            return names
        start = file_offset(name_rva, 1)
        end = image.find(b"\0", start)
        if end < 0:
            raise FormatError(f"import name at {name_rva:#x} is not terminated")
        names.append(image[start:end].decode("ascii"))
    raise FormatError("the import table does not end")


def read_resources(image):
    """Returns {(type, id, language): bytes} for every resource of a PE32+ image."""
    optional, file_offset = pe_layout(image)
    resource_rva, resource_size = data_directory(image, optional, 2)
    if resource_rva == 0 or resource_size == 0:
        raise FormatError("the image has no resources")

    root = file_offset(resource_rva, resource_size)

    def entries(directory):
        named, numbered = unpack_from("<HH", image, root + directory + 12)
        for index in range(named + numbered):
            name, target = unpack_from("<II", image, root + directory + 16 + index * 8)
            if name & 0x80000000:
                (length,) = unpack_from("<H", image, root + (name & 0x7FFFFFFF))
                start = root + (name & 0x7FFFFFFF) + 2
                name = image[start : start + 2 * length].decode("utf-16-le")
            yield name, target

    resources = {}
    for type_id, type_target in entries(0):
        if not type_target & 0x80000000:
            raise FormatError(f"type {type_id} is not a directory")
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            if not name_target & 0x80000000:
                raise FormatError(f"resource {type_id}/{name_id} is not a directory")
            for language, leaf in entries(name_target & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise FormatError(f"resource {type_id}/{name_id}/{language} is not a leaf")
                data_rva, data_size, _, _ = unpack_from("<IIII", image, root + leaf)
                key = (type_id, name_id, language)
                if key in resources:
                    raise FormatError(f"resource {key} appears twice")
                start = file_offset(data_rva, data_size)
                resources[key] = image[start : start + data_size]
    return resources


def png_header(data):
    """Returns (width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    if data[:8] != PNG_SIGNATURE:
        raise FormatError("not a PNG")
    length, chunk = unpack_from(">I4s", data, 8)
    if chunk != b"IHDR" or length != 13:
        raise FormatError("the PNG does not start with IHDR")
    return unpack_from(">IIBB", data, 16)


def align4(offset):
    return (offset + 3) & ~3


def parse_version_node(data, offset=0):
    """One VS_VERSIONINFO-style node: (key, type, value length, value bytes, children)."""
    length, value_length, value_type = unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise FormatError(f"version node at {offset:#x} has a bad length {length}")
    key_start = offset + 6
    key_end = key_start
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise FormatError(f"version node at {offset:#x} has an unterminated key")
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    # Text values count UTF-16 code units, binary values count bytes.
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_start : value_start + value_bytes]
    if value_start + value_bytes > end:
        raise FormatError(f"value of {key!r} runs past its node")
    children = []
    child = align4(value_start + value_bytes)
    while child < end:
        node, child_end = parse_version_node(data, child)
        if child_end > end:
            raise FormatError(f"child {node[0]!r} runs past its parent {key!r}")
        children.append(node)
        child = align4(child_end)
    return (key, value_type, value_length, value, children), end


def single_child(node, key):
    matches = [child for child in node[4] if child[0] == key]
    if len(matches) != 1:
        raise FormatError(f"{node[0]!r} has {len(matches)} children named {key!r}, expected one")
    return matches[0]


class WindowsResources(unittest.TestCase):
    executable = None
    icon_path = None
    version = None
    product_name = None
    company_name = None

    @classmethod
    def setUpClass(cls):
        with open(cls.executable, "rb") as file:
            cls.resources = read_resources(file.read())

    def resource(self, type_id, name_id):
        key = (type_id, name_id, LANG_EN_US)
        self.assertIn(key, self.resources, f"missing resource type {type_id} id {name_id} in 1033")
        return self.resources[key]

    def test_exactly_the_expected_resources_all_in_english_us(self):
        self.assertEqual(
            sorted(self.resources, key=str),
            sorted(
                [
                    (RT_ICON, 1, LANG_EN_US),
                    (RT_GROUP_ICON, 32512, LANG_EN_US),
                    (RT_VERSION, 1, LANG_EN_US),
                    (RT_MANIFEST, 1, LANG_EN_US),
                ],
                key=str,
            ),
        )

    def test_icon_group_holds_one_256_pixel_32_bit_png_image(self):
        group = self.resource(RT_GROUP_ICON, 32512)
        reserved, kind, count = unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 1), "GRPICONDIR: reserved, type, count")
        self.assertEqual(len(group), 6 + 14 * count)
        width, height, colours, _, planes, bits, size, image_id = unpack_from(
            "<BBBBHHIH", group, 6
        )
        # A width or height of 0 in the directory entry means 256.
        self.assertEqual((width, height, colours, planes, bits), (0, 0, 0, 1, 32))
        self.assertEqual(image_id, 1)

        image = self.resource(RT_ICON, 1)
        self.assertEqual(size, len(image), "the group entry's size matches the image")
        self.assertEqual(png_header(image), (256, 256, 8, 6), "256x256, 8 bits per RGBA channel")
        self.assertEqual(image, self.icon_image_from_source())

    def icon_image_from_source(self):
        with open(self.icon_path, "rb") as file:
            icon = file.read()
        reserved, kind, count = unpack_from("<HHH", icon, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 1), f"{self.icon_path} holds one image")
        size, offset = unpack_from("<II", icon, 6 + 8)
        return icon[offset : offset + size]

    def version_root(self):
        root, _ = parse_version_node(self.resource(RT_VERSION, 1))
        self.assertEqual(root[0], "VS_VERSION_INFO")
        return root

    def test_fixed_file_info(self):
        _, value_type, value_length, value, _ = self.version_root()
        self.assertEqual((value_type, value_length), (0, 52))
        fields = struct.unpack("<13I", value)
        major, minor, patch = (int(part) for part in self.version.split("."))
        version_ms = (major << 16) | minor
        version_ls = patch << 16
        expected = {
            "dwSignature": 0xFEEF04BD,
            "dwStrucVersion": 0x00010000,
            "dwFileVersionMS": version_ms,
            "dwFileVersionLS": version_ls,
            "dwProductVersionMS": version_ms,
            "dwProductVersionLS": version_ls,
            "dwFileFlagsMask": 0x3F,
            "dwFileFlags": 0,
            "dwFileOS": 0x40004,
            "dwFileType": 1,
            "dwFileSubtype": 0,
            "dwFileDateMS": 0,
            "dwFileDateLS": 0,
        }
        self.assertEqual(dict(zip(expected, fields)), expected)

    def test_string_table(self):
        string_file_info = single_child(self.version_root(), "StringFileInfo")
        self.assertEqual([table[0] for table in string_file_info[4]], ["000004b0"])
        strings = {}
        for key, value_type, value_length, value, children in string_file_info[4][0][4]:
            with self.subTest(key=key):
                self.assertEqual(value_type, 1, "text value")
                self.assertEqual(children, [])
                text = value.decode("utf-16-le")
                # The length counts the terminating NUL, which must be the only one.
                self.assertEqual(value_length, len(text))
                self.assertTrue(text.endswith("\0") and "\0" not in text[:-1], repr(text))
                strings[key] = text[:-1]
        self.assertEqual(
            strings,
            {
                "CompanyName": self.company_name,
                "FileDescription": self.product_name,
                "FileVersion": self.version,
                "ProductName": self.product_name,
                "ProductVersion": self.version,
            },
        )

    def test_translation(self):
        var_file_info = single_child(self.version_root(), "VarFileInfo")
        _, value_type, value_length, value, _ = single_child(var_file_info, "Translation")
        self.assertEqual(len(var_file_info[4]), 1)
        self.assertEqual((value_type, value_length), (0, 4))
        self.assertEqual(struct.unpack("<HH", value), (0x0000, 0x04B0))

    def test_manifest(self):
        document = self.resource(RT_MANIFEST, 1)
        self.assertTrue(document.startswith(b"<?xml"), "UTF-8 without a byte order mark")
        root = ET.fromstring(document)
        self.assertEqual(root.tag, f"{{{ASM_V1}}}assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")

        identities = root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                                  f"{{{ASM_V1}}}assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(
            identities[0].attrib,
            {
                "type": "win32",
                "name": "Microsoft.Windows.Common-Controls",
                "version": "6.0.0.0",
                "processorArchitecture": "*",
                "publicKeyToken": "6595b64144ccf1df",
                "language": "*",
            },
        )

        levels = root.findall(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/"
                              f"{{{ASM_V3}}}requestedPrivileges/"
                              f"{{{ASM_V3}}}requestedExecutionLevel")
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].attrib, {"level": "asInvoker", "uiAccess": "false"})

        long_paths = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/"
                                  f"{{{WINDOWS_SETTINGS_2016}}}longPathAware")
        self.assertEqual(len(long_paths), 1)
        self.assertEqual(long_paths[0].text.strip(), "true")


# DLLs that every 64-bit Windows 10 has. The C and C++ runtimes of MinGW-w64 (libstdc++, libgcc,
# winpthread) are linked in statically; the engine's loader is loaded from the executable's
# folder at run time, never imported.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll",
    "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
    "rpcrt4.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll",
    "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2


class WindowsExecutable(unittest.TestCase):
    """The executable is a windowed program that needs nothing but Windows itself."""

    @classmethod
    def setUpClass(cls):
        with open(WindowsResources.executable, "rb") as file:
            cls.image = file.read()

    def test_windowed_subsystem(self):
        self.assertEqual(read_subsystem(self.image), IMAGE_SUBSYSTEM_WINDOWS_GUI)

    def test_imports_only_system_dlls(self):
        imported = [name.lower() for name in read_imported_dlls(self.image)]
        self.assertIn("kernel32.dll", imported)
        self.assertEqual(sorted(set(imported) - SYSTEM_DLLS), [], f"imports: {imported}")


class ReaderRejectsBrokenImages(unittest.TestCase):
    """The reader must fail loudly rather than report resources it did not really find."""

    def test_broken_images(self):
        with open(WindowsResources.executable, "rb") as file:
            image = file.read()
        (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
        cases = {
            "not an executable": b"not an executable",
            "truncated after the headers": image[:0x400],
            "PE signature damaged": image[:pe_offset] + b"XX\0\0" + image[pe_offset + 4 :],
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(FormatError):
                    read_resources(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--executable", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--product-name", required=True)
    parser.add_argument("--company-name", required=True)
    options, rest = parser.parse_known_args()
    WindowsResources.executable = options.executable
    WindowsResources.icon_path = options.icon
    WindowsResources.version = options.version
    WindowsResources.product_name = options.product_name
    WindowsResources.company_name = options.company_name
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
