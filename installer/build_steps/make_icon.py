#!/usr/bin/env python3
"""Writes the product icon (molvera.ico): a blue tile with a white label and a
dark bar code, at 16, 32 and 48 pixels, 32-bit colour with alpha. Deterministic."""
import struct
import sys


def pixel(x, y, size):
    """BGRA of one pixel; (0, 0) is the top-left corner."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    # Rounded tile.
    r = 0.18
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # White label with a bar code across its middle.
    if 0.2 <= u <= 0.8 and 0.28 <= v <= 0.72:
        if 0.36 <= v <= 0.64 and 0.28 <= u <= 0.72 and int((u - 0.28) * size * 1.5) % 3 != 2:
            return (0x30, 0x20, 0x20, 0xFF)
        return (0xFF, 0xFF, 0xFF, 0xFF)
    return (0xB0, 0x5A, 0x1E, 0xFF)  # B, G, R, A


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        rows.append(b"".join(bytes(pixel(x, y, size)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha decides; the AND mask stays clear
    return header + b"".join(rows) + mask


def main():
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
