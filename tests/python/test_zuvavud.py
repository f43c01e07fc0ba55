"""The zuvavud package against the C calls of libhi_voice.so (through ctypes)
and against `zvcodec --raw`, byte for byte, for every codec type."""

import ctypes
import os
import pickle
import re
import subprocess
import threading
import wave
from pathlib import Path

import numpy as np
import pytest

import zuvavud

ROOT = Path(__file__).resolve().parents[2]
SPEECH_WAV = ROOT / "tools" / "zvtalk" / "sample.wav"
ZVCODEC = os.environ.get("ZVCODEC")
LIBRARY = os.environ.get("ZV_HI_VOICE_LIBRARY")

TYPES = zuvavud.types()
TYPE_IDS = [t.name for t in TYPES]
# Block lengths cycled through when coding frame by frame: a mix that every
# encoder takes and that some decoders refuse.
BLOCKS = [320, 80, 481, 1, 160, 249, 321, 7]


def read_wav(path):
    with wave.open(str(path)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 8000)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)


def write_wav(path, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())


@pytest.fixture(scope="module")
def speech():
    return read_wav(SPEECH_WAV)


@pytest.fixture(scope="module")
def lib():
    if not LIBRARY:
        pytest.fail("ZV_HI_VOICE_LIBRARY is not set: the test command names libhi_voice.so there")
    c = ctypes.CDLL(LIBRARY)
    vp, i16 = ctypes.c_void_p, ctypes.c_int16
    for name, args in {
        "HI_VOICE_EncReset": [vp, i16],
        "HI_VOICE_DecReset": [vp, i16],
        "HI_VOICE_EncodeFrame": [vp, vp, vp, i16],
        "HI_VOICE_DecodeFrame": [vp, vp, vp, vp],
        "HI_VOICE_TransCodeReset": [vp, i16],
        "HI_VOICE_TransCodeFrame": [vp, vp],
    }.items():
        getattr(c, name).argtypes = args
        getattr(c, name).restype = ctypes.c_int32
    return c


class CCodec:
    """The same coding through the C calls, for comparison."""

    def __init__(self, lib, type_number, state_bytes):
        self.lib, self.state_bytes = lib, state_bytes
        self.enc = ctypes.create_string_buffer(108)
        self.dec = ctypes.create_string_buffer(108)
        lib.HI_VOICE_EncReset(self.enc, type_number)
        lib.HI_VOICE_DecReset(self.dec, type_number)

    def encode(self, block):
        frame = ctypes.create_string_buffer(484)
        pcm = np.ascontiguousarray(block, dtype=np.int16)
        rc = self.lib.HI_VOICE_EncodeFrame(self.enc, pcm.ctypes.data, frame, len(pcm))
        return rc, frame.raw[: 4 + 2 * frame.raw[2]] if rc == 0 else None

    def decode(self, frame):
        buf = ctypes.create_string_buffer(bytes(frame), 4 + 2 * 255)
        out = np.zeros(481, dtype=np.int16)
        count = ctypes.c_int16()
        rc = self.lib.HI_VOICE_DecodeFrame(self.dec, buf, out.ctypes.data, ctypes.byref(count))
        return rc, out[: count.value].copy() if rc == 0 else None


def blocks_of(samples, count):
    at = 0
    for i in range(count):
        n = BLOCKS[i % len(BLOCKS)]
        yield samples[at : at + n]
        at += n


@pytest.mark.parametrize("info", TYPES, ids=TYPE_IDS)
def test_every_type_codes_as_the_c_calls(lib, speech, info):
    enc, dec = zuvavud.Encoder(info.name), zuvavud.Decoder(info.number)
    c = CCodec(lib, info.number, info.state_bytes)
    refused = 0
    for block in blocks_of(speech, 40):
        rc, want = c.encode(block)
        assert rc == 0
        frame = enc.encode(block)
        assert frame == want
        rc, want_pcm = c.decode(frame)
        if rc == 0:
            pcm = dec.decode(frame)
            assert pcm.dtype == np.int16 and np.array_equal(pcm, want_pcm)
        else:
            refused += 1
            with pytest.raises(zuvavud.VoiceError) as refusal:
                dec.decode(frame)
            assert refusal.value.code == rc
        assert enc.state == c.enc.raw[: info.state_bytes]
        assert dec.state == c.dec.raw[: info.state_bytes]
    # The mix of lengths reaches both outcomes for the types that refuse some.
    assert refused < 40


@pytest.mark.parametrize("selector", [97, 98, 99, 100])
def test_transcoders_give_the_c_calls_frames(lib, speech, selector):
    arriving = {97: 65, 98: 66, 99: 67, 100: 68}[selector]
    enc = zuvavud.Encoder(arriving)
    ours = zuvavud.Transcoder(selector)
    pair = ctypes.create_string_buffer(2048 + 108)
    assert lib.HI_VOICE_TransCodeReset(pair, selector) == 0
    for block in blocks_of(speech, 12):
        if len(block) % 8:
            continue
        frame = enc.encode(block)
        buf = ctypes.create_string_buffer(frame, 4 + 2 * 255 + 4)
        assert lib.HI_VOICE_TransCodeFrame(pair, buf) == 0
        assert ours.transcode(frame) == buf.raw[: 4 + 2 * buf.raw[2]]
    assert ours.state == pair.raw[: len(ours.state)]


def zvcodec(*args):
    if not ZVCODEC:
        pytest.fail("ZVCODEC is not set: the test command names the zvcodec it built there")
    return subprocess.run([ZVCODEC, *map(str, args)], check=True, capture_output=True)


@pytest.mark.parametrize("info", TYPES, ids=TYPE_IDS)
def test_raw_payloads_are_what_zvcodec_writes_and_reads(tmp_path, speech, info):
    samples = 160 if info.name == "adpcm-raw" else 320
    speech = speech[:-1]  # an odd count: a short last frame
    write_wav(tmp_path / "in.wav", speech)
    zvcodec("encode", "--raw", "--type", info.name, "--samples", samples, tmp_path / "in.wav", tmp_path / "c.raw")
    with _maybe_warns():
        payload = zuvavud.encode_raw(speech, info.name, frame_samples=samples)
    assert payload == (tmp_path / "c.raw").read_bytes()
    # A payload cut short: the tail is decoded as zvcodec decodes it.
    cut = payload[: len(payload) - 3]
    (tmp_path / "cut.raw").write_bytes(cut)
    zvcodec("decode", "--raw", "--type", info.name, "--samples", samples, tmp_path / "cut.raw", tmp_path / "c.wav")
    with _maybe_warns():
        pcm = zuvavud.decode_raw(cut, info.number, frame_samples=samples)
    assert np.array_equal(pcm, read_wav(tmp_path / "c.wav"))


class _maybe_warns:
    """Lets the warnings zvcodec also prints (lost samples, dropped bytes) pass."""

    def __enter__(self):
        import warnings

        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("ignore", UserWarning)

    def __exit__(self, *exc):
        self._catch.__exit__(*exc)


@pytest.mark.parametrize("name", ["g711a", "ulaw"])
@pytest.mark.parametrize("count", [1, 319, 321, 1001])
def test_bare_g711_is_one_byte_per_sample(speech, name, count):
    block = speech[:count]
    payload = zuvavud.encode_raw(block, name)
    # The codes of the samples filled to whole 80-sample frames, cut back to the samples.
    enc, dec = zuvavud.Encoder(name), zuvavud.Decoder(name)
    filled = np.concatenate([block, np.zeros(-count % 80, np.int16)])
    codes = b"".join(enc.encode(filled[i : i + 80])[4:] for i in range(0, len(filled), 80))
    assert payload == codes[:count]
    pcm = zuvavud.decode_raw(payload, name)
    want = np.concatenate([dec.decode(bytes([0, 1, 40, 0]) + codes[i : i + 80]) for i in range(0, len(codes), 80)])
    assert np.array_equal(pcm, want[:count])


def test_dropped_bytes_and_lost_samples_are_warned_about(speech):
    payload = zuvavud.encode_raw(speech[:640], "g726-32")
    with pytest.warns(UserWarning, match="last 1 bytes make no whole frame"):
        zuvavud.decode_raw(payload + b"\x00", "g726-32")
    with pytest.warns(UserWarning, match="decode to 317 samples"):
        zuvavud.encode_raw(speech[:640], "adpcm-ima")


def test_types_table_names_numbers_and_aliases():
    assert [t.number for t in TYPES] == [1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68]
    by_name = {t.name: t for t in TYPES}
    assert by_name["g726-24-msb"].bit_rate == 24000 and by_name["g726-24-msb"].packing == "msb-first"
    assert by_name["g711u"].bit_rate == 64000 and by_name["g711u"].packing is None
    assert by_name["g726-16-word"].state_bytes == 52
    for name, number in [("ulaw", 2), ("MULAW", 2), ("alaw", 1), ("G726-32", 6), ("6", 6), ("8", None), ("g729", None)]:
        if number is None:
            with pytest.raises(ValueError, match="unknown codec type"):
                zuvavud.Encoder(name)
        else:
            assert zuvavud.Encoder(name).type == number
    assert zuvavud.Transcoder("g726-16").selector == 100
    assert zuvavud.version() == "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0"


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda: zuvavud.Encoder(8), zuvavud.HI_ERR_VOICE_ENC_TYPE),
        (lambda: zuvavud.Decoder(0), zuvavud.HI_ERR_VOICE_DEC_TYPE),
        (lambda: zuvavud.Transcoder(101), zuvavud.HI_ERR_VOICE_TRANS_TYPE),
        (lambda: zuvavud.Encoder("ulaw").encode(np.zeros(0, np.int16)), zuvavud.HI_ERR_VOICE_ENC_FRAMESIZE),
        (lambda: zuvavud.Encoder("ulaw").encode(np.zeros(482, np.int16)), zuvavud.HI_ERR_VOICE_ENC_FRAMESIZE),
        (lambda: zuvavud.Encoder("ulaw").encode(np.zeros(65536 + 10, np.int16)), zuvavud.HI_ERR_VOICE_ENC_FRAMESIZE),
        (lambda: zuvavud.Decoder("g726-32").decode(b"\x00\x01\x01\x00\x00\x00"), zuvavud.HI_ERR_VOICE_DEC_FRAMESIZE),
        (lambda: zuvavud.Decoder("ulaw").decode(b"\x00\x02\x01\x00\x00\x00"), zuvavud.HI_ERR_VOICE_DEC_FRAMETYPE),
        (lambda: zuvavud.decode_raw(b"\x00" * 10, 999), zuvavud.HI_ERR_VOICE_ENC_TYPE),
    ],
    ids=["enc-type", "dec-type", "selector", "0-samples", "482-samples", "wrapping-count", "dec-size", "dec-header",
         "raw-type"],
)
def test_refusals_raise_voice_error_with_the_code(call, code):
    with pytest.raises(zuvavud.VoiceError) as refusal:
        call()
    error = refusal.value
    assert error.code == code and code < 0
    assert error.name == re.search(r"HI_ERR_VOICE_\w+", str(error)).group(0)
    assert getattr(zuvavud, error.name) == code
    again = pickle.loads(pickle.dumps(error))
    assert (again.code, again.name, str(again)) == (error.code, error.name, str(error))


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: zuvavud.Encoder("g729"), ValueError, "unknown codec type"),
        (lambda: zuvavud.Encoder(70000), ValueError, "not a 16-bit number"),
        (lambda: zuvavud.Encoder("ulaw").encode(np.zeros(10, np.float64)), TypeError, ""),
        (lambda: zuvavud.Encoder("ulaw").encode(np.zeros((2, 5), np.int16)), ValueError, "one-dimensional"),
        (lambda: zuvavud.Decoder("ulaw").decode(b"\x00\x01"), ValueError, "4-byte header"),
        (lambda: zuvavud.Decoder("ulaw").decode(b"\x00\x01\x02\x00\x00\x00"), ValueError, "announces 8 bytes"),
        (lambda: zuvavud.Decoder("ulaw").decode(b"\x00\x01\x00\x00\x00\x00"), ValueError, "announces 4 bytes"),
        (lambda: zuvavud.Decoder("ulaw").decode(np.zeros(4, np.int16)), TypeError, "bytes-like"),
        (lambda: zuvavud.encode_raw(np.zeros(10, np.int16), "ulaw", frame_samples=0), ValueError, "1 to 481"),
        (lambda: zuvavud.decode_raw(b"\x00" * 10, "g726-32", frame_samples=1), ValueError, "carry no payload"),
    ],
    ids=["name", "wide-number", "floats", "2-d", "short", "long-header", "trailing-bytes", "not-bytes",
         "raw-frame-samples", "raw-no-payload"],
)
def test_bad_arguments_are_refused_clearly(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_state_saves_restores_and_resets(speech):
    enc = zuvavud.Encoder("g726-40")
    enc.encode(speech[:320])
    saved = enc.state
    second = enc.encode(speech[320:640])
    enc.state = saved
    assert enc.encode(speech[320:640]) == second
    enc.reset()
    assert enc.state == zuvavud.Encoder("g726-40").state
    dec = zuvavud.Decoder("adpcm-raw")
    with pytest.raises(ValueError, match="is 5 bytes"):
        dec.state = saved
    with pytest.raises(ValueError, match="records type"):
        dec.state = zuvavud.Decoder("adpcm").state
    pair = zuvavud.Transcoder(99)
    with pytest.raises(ValueError, match="record at byte 0"):
        pair.state = b"\x00" * len(pair.state)


@pytest.mark.parametrize("info", TYPES, ids=TYPE_IDS)
def test_any_restored_state_and_any_frame_are_coded_safely(info):
    """A state restored from arbitrary bytes (of the right type) and frames of
    arbitrary payload either code or are refused; nothing else happens (the
    sanitizer builds run this too)."""
    rng = np.random.default_rng(info.number)
    for _ in range(40):
        for cls in (zuvavud.Encoder, zuvavud.Decoder):
            codec = cls(info.number)
            state = bytearray(rng.integers(0, 256, info.state_bytes, dtype=np.uint8).tobytes())
            state[0:2] = info.number.to_bytes(2, "little")
            codec.state = bytes(state)
            if cls is zuvavud.Encoder:
                n = int(rng.integers(1, 482))
                assert len(codec.encode(rng.integers(-32768, 32768, n, dtype=np.int16))) <= 484
            else:
                words = int(rng.integers(0, 256))
                frame = bytes([0, 1, words, 0]) + rng.integers(0, 256, 2 * words, dtype=np.uint8).tobytes()
                try:
                    assert len(codec.decode(frame)) <= 481
                except zuvavud.VoiceError as refusal:
                    assert refusal.code == zuvavud.HI_ERR_VOICE_DEC_FRAMESIZE


def test_msb_first_frames_are_copied_before_decoding(speech):
    frame = bytearray(zuvavud.Encoder("g726-32-msb").encode(speech[:320]))
    kept = bytes(frame)
    zuvavud.Decoder("g726-32-msb").decode(frame)
    assert frame == kept


def test_samples_from_any_int16_buffer(speech):
    import array

    block = speech[:160]
    want = zuvavud.Encoder("g711a").encode(block)
    assert zuvavud.Encoder("g711a").encode(array.array("h", block.tobytes())) == want
    assert zuvavud.Encoder("g711a").encode(block.tolist()) == want
    assert zuvavud.Encoder("g711a").encode(memoryview(block)) == want


def test_threads_with_objects_of_their_own_give_the_single_thread_bytes(speech):
    def code(results, index):
        enc, dec = zuvavud.Encoder("g726-32"), zuvavud.Decoder("g726-32")
        out = []
        for block in blocks_of(np.roll(speech, 80 * index), 60):
            frame = enc.encode(block)
            out.append(frame)
            if len(block) % 80 == 0:
                out.append(dec.decode(frame).tobytes())
        results[index] = out

    alone = {}
    for i in range(4):
        code(alone, i)
    together = {}
    threads = [threading.Thread(target=code, args=(together, i)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone


def test_one_object_shared_by_threads_codes_every_frame_whole(speech):
    enc = zuvavud.Encoder("g726-24")
    frames = []

    def run():
        for _ in range(200):
            frames.append(enc.encode(speech[:320]))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(frames) == 800 and all(len(f) == 4 + 2 * 60 for f in frames)


def test_readme_snippet_runs():
    text = (ROOT / "README.md").read_text()
    snippet = re.search(r"```python\n(.*?)```", text, re.S)
    assert snippet, "README.md has no python snippet"
    exec(compile(snippet.group(1), "README.md", "exec"), {})


def test_stub_names_what_the_module_has():
    import ast

    tree = ast.parse((ROOT / "python" / "zuvavud.pyi").read_text())
    stub = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    stub |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    stub -= {"TypeName", "Samples", "BytesLike"}
    module = {name for name in dir(zuvavud) if not name.startswith("_")}
    assert stub == module
    for cls in ("Encoder", "Decoder", "Transcoder"):
        node = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls)
        members = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} - {"__init__"}
        assert members == {m for m in dir(getattr(zuvavud, cls)) if not m.startswith("_")}, cls


def test_help_texts():
    for item in (zuvavud, zuvavud.Encoder, zuvavud.Decoder.decode, zuvavud.encode_raw, zuvavud.VoiceError):
        assert len(item.__doc__ or "") > 20
