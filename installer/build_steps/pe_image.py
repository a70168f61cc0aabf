"""Just enough of the PE32+ format for our build checks: headers, sections,
data directories, the COFF symbol table, the import table and the resource
tree."""
import struct

LOAD_CONFIG = 10
# IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP and IMAGE_FILE_NET_RUN_FROM_SWAP.
RUN_FROM_SWAP = 0x0400 | 0x0800
IMPORT = 1
RESOURCE = 2
RT_RCDATA = 10


class PeImage:
    def __init__(self, data):
        self.data = bytearray(data)
        (pe,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[:2] != b"MZ" or self.data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        coff = pe + 4
        self.characteristics_at = coff + 18
        (self.machine, self.section_count, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", self.data, coff)
        self.optional = coff + 20
        if struct.unpack_from("<H", self.data, self.optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        (self.subsystem, self.dll_characteristics) = struct.unpack_from("<HH", self.data, self.optional + 68)
        (self.directory_count,) = struct.unpack_from("<I", self.data, self.optional + 108)
        self.sections = []
        base = self.optional + optional_size
        for i in range(self.section_count):
            name, vsize, rva, raw_size, raw_ptr = struct.unpack_from("<8sIIII", self.data, base + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, raw_size), raw_ptr, raw_size))

    def set_characteristics(self, characteristics):
        self.characteristics = characteristics
        struct.pack_into("<H", self.data, self.characteristics_at, characteristics)

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.optional + 112 + 8 * index)

    def set_directory(self, index, rva, size):
        struct.pack_into("<II", self.data, self.optional + 112 + 8 * index, rva, size)

    def offset(self, rva):
        for _, start, size, raw_ptr, raw_size in self.sections:
            if start <= rva < start + size and rva - start < raw_size:
                return raw_ptr + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def c_string(self, rva):
        at = self.offset(rva)
        return bytes(self.data[at : self.data.index(0, at)]).decode()

    def symbol_rva(self, wanted):
        """RVA of a symbol of the COFF symbol table, or None."""
        if not self.symbol_table:
            return None
        strings = self.symbol_table + 18 * self.symbol_count
        i = 0
        while i < self.symbol_count:
            at = self.symbol_table + 18 * i
            raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, at)
            if raw[:4] == b"\0\0\0\0":
                (name_at,) = struct.unpack_from("<I", raw, 4)
                end = self.data.index(0, strings + name_at)
                name = bytes(self.data[strings + name_at : end]).decode()
            else:
                name = raw.rstrip(b"\0").decode()
            if name == wanted and section > 0:
                return self.sections[section - 1][1] + value
            i += 1 + aux
        return None

    def imported_dlls(self):
        rva, size = self.directory(IMPORT)
        names = []
        at = self.offset(rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, at)
            if fields == (0, 0, 0, 0, 0):
                return names
            names.append(self.c_string(fields[3]))
            at += 20

    def resources(self):
        """{(type, id): (rva, size)} of a resource tree three levels deep (type, id, language)."""
        root_rva, _ = self.directory(RESOURCE)
        if root_rva == 0:
            return {}
        root = self.offset(root_rva)
        found = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, at + 16 + 8 * i)

        for type_id, type_at in entries(root):
            for res_id, res_at in entries(root + (type_at & 0x7FFFFFFF)):
                for _, leaf in entries(root + (res_at & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, root + leaf)
                    found[(type_id, res_id)] = (rva, size)
        return found

    def resource_bytes(self, type_id, res_id):
        """The bytes of one resource, or None."""
        found = self.resources().get((type_id, res_id))
        if found is None:
            return None
        at = self.offset(found[0])
        return bytes(self.data[at : at + found[1]])
