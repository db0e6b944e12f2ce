#!/usr/bin/env python3
# Writes the small valid inputs the fuzz targets start from into
# tests/fuzz/seeds/<target>/ (run again after a format changes). Each seed
# is made here from the format's rules; nothing is copied from elsewhere.
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def text16(s):
    b = s.encode()
    return struct.pack("<H", len(b)) + b


def packer():
    # flags, count, then per entry: name, kind (odd: Lua), source or image.
    lua = bytes([0, 1]) + text16("main") + bytes([1]) + text16("x = 1\nfunction f(a) return a * 2 end")
    put("fuzz_bundle_packer", "one_lua", lua)
    image = bytes([1, 2]) + text16("main") + bytes([1]) + text16("return 5") + text16("images/dot") + bytes([0]) + \
        bytes([0x10]) + text16("\x01\x00\x01\x00" + "\xff" * 8)
    put("fuzz_bundle_packer", "compressed_lua_and_image", image)
    put("fuzz_bundle_packer", "compressed_image", bytes([0, 1]) + text16("img") + bytes([0, 0x31]) + text16("\x00" * 40))


def gif():
    # width, height, depth, background, loop (2), palette, frames, then per
    # frame a mode and runs of (length, value).
    one_bit = bytes([8, 8, 1, 0x80, 2, 0]) + bytes([0, 0, 0, 255, 255, 255]) + bytes([1, 1]) + bytes([16, 0, 16, 1] * 4)
    put("fuzz_gif_writer", "one_bit_one_frame", one_bit)
    palette = bytes(range(48))
    put("fuzz_gif_writer", "four_bit_three_frames",
        bytes([16, 4, 4, 3, 0, 0]) + palette + bytes([3, 1, 30, 2, 34, 5, 0, 2, 10, 7, 54, 1]))
    put("fuzz_gif_writer", "no_palette", bytes([4, 4, 0x80, 0x80, 1, 0, 1, 1, 16, 1]))


def http():
    put("fuzz_http_response", "content_length", b"\x01\x07HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
    put("fuzz_http_response", "chunked",
        b"\x00\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    put("fuzz_http_response", "redirect", b"\x02\x1fHTTP/1.1 302 Found\r\nLocation: http://fuzz.invalid/b\r\n\r\n")
    put("fuzz_http_response", "until_close", b"\x00\x10HTTP/1.0 404 Not Found\r\nX-A: b\r\n\r\nnot here")
    put("fuzz_http_response", "chunked_kept_open",
        b"\x02\x05HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3; x=1\r\none\r\n0\r\nX-Sum: 3\r\n\r\n")
    put("fuzz_http_response", "continue_then_no_content",
        b"\x02\x09HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n")
    put("fuzz_http_response", "chunk_cut_short", b"\x00\x04HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n0123")
    put("fuzz_http_response", "bad_length", b"\x02\x08HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc")


def launch_args():
    put("fuzz_launch_args", "words", 'one two "three four" five\\ six')
    put("fuzz_launch_args", "quotes_and_escapes", '"" \\" "a\\"b" trailing\\')


def lua_calls(target):
    # A few calls: function index, argument count, argument picks.
    put(target, "three_calls", bytes([3, 2, 4, 5, 9, 0, 2, 7, 1, 1, 6, 3, 3, 8, 2, 1]))
    put(target, "many_arguments", bytes([1, 5, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]))


def settings():
    put("fuzz_settings", "typical", "volume=200\nlanguage=jp\nlockscreenstyle=digitalClock\nautolock=onBattery\n"
        "flipdevice=1\napssid=home\nappass=secret\napssid=work\ntimezoneOffset=-3600\n24HourTime=1\n")
    put("fuzz_settings", "odd_values", "volume=-5\nvolume=99999999999\nlanguage=\n=x\nnoequals\nautolock=no\n")


def string_table():
    def table(entries):
        keys = sorted(entries)
        index = struct.pack("<I", len(keys))
        area = b""
        for i, k in enumerate(keys):
            if i > 0:
                index += struct.pack("<I", len(area))
            area += k.encode() + b"\0" + entries[k].encode() + b"\0"
        return index + area
    body = table({"a": "first", "menu": "Menu", "ok": "OK", "zz": "last"})
    put("fuzz_string_table", "found", bytes([4]) + body + b"menu")
    put("fuzz_string_table", "missing", bytes([3]) + body + b"not")
    put("fuzz_string_table", "first_key", bytes([1]) + body + b"a")


def video_stream():
    def header(h0, value):
        return bytes([0xFF, h0, (value >> 8) & 0xFF, value & 0xFF])
    audio = bytearray(417)
    audio[0:4] = bytes([0xFF, 0xFB, 0x90, 0x00])
    picture = bytes((x * 7 + y) & 0xFF for y in range(240) for x in range(50))
    key = zlib.compress(picture, 6)
    delta = zlib.compress(bytes(len(picture)), 6)
    stream = header(0xD0, 0) + bytes(audio) + header(0xC1, len(key)) + key + header(0xD1, 5) + b"hello" + \
        bytes(audio) + header(0xC2, len(delta)) + delta + header(0xD0, 40)
    put("fuzz_video_stream", "audio_key_data_delta", bytes([0x10]) + stream)
    put("fuzz_video_stream", "small_ring_small_pieces", bytes([0x01]) + header(0xD1, 3) + b"abc" + bytes(audio))


def lua_json_leak():
    # A message recorded, then a Lua error unwinding the decode.
    put("fuzz_lua_json", "error_after_message", '{"a": "\\uzzzz", "_array": 5}')


if __name__ == "__main__":
    packer()
    gif()
    http()
    launch_args()
    lua_calls("fuzz_lua_graphics")
    lua_calls("fuzz_lua_stdlib")
    settings()
    string_table()
    video_stream()
    lua_json_leak()
    sys.exit(0)
