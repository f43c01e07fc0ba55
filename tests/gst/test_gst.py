"""The zuvavud GStreamer elements in real pipelines: against zvcodec byte for
byte, against GStreamer's own RTP G.726 pair and FFmpeg's G.726 elements.

Pipelines run from appsrc to appsink, so that buffer sizes, flags and time
stamps are chosen here and every output buffer is seen; each run waits for
end of stream with a generous time-out."""

import os
import re
import subprocess
import wave
from pathlib import Path

import numpy as np
import pytest

import gi
import zuvavud

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)

ROOT = Path(__file__).resolve().parents[2]
ZVCODEC = os.environ.get("ZVCODEC")
RATES = [16000, 24000, 32000, 40000]
SECOND = Gst.SECOND
RAW_CAPS = "audio/x-raw,format=S16LE,layout=interleaved,rate=8000,channels=1"


def g726_caps(bitrate):
    return f"audio/x-adpcm,layout=g726,rate=8000,channels=1,bitrate={bitrate}"


def rtp_caps(name):
    return f"application/x-rtp,media=audio,clock-rate=8000,encoding-name={name},payload=96"


@pytest.fixture(scope="module")
def speech():
    with wave.open(str(ROOT / "tools" / "zvtalk" / "sample.wav")) as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)
    # A whole number of 320-sample frames (zvcodec) and of 16-sample code runs.
    return pcm[: len(pcm) // 320 * 320]


def zvcodec_raw(tmp_path, command, type_name, data, samples=320):
    """zvcodec encode/decode --raw on bytes (pcm as s16le) -> bytes."""
    if not ZVCODEC:
        pytest.fail("ZVCODEC is not set: the test command names the zvcodec it built there")
    src, dst = tmp_path / f"{command}.in", tmp_path / f"{command}.out"
    if command == "encode":
        src = src.with_suffix(".wav")
        with wave.open(str(src), "wb") as w:
            w.setnchannels(1), w.setsampwidth(2), w.setframerate(8000)
            w.writeframes(data)
    else:
        src.write_bytes(data)
        dst = dst.with_suffix(".raw")
    subprocess.run([ZVCODEC, command, "--raw", "--type", type_name, "--samples", str(samples), str(src), str(dst)],
                   check=True, capture_output=True)
    return dst.read_bytes()


def msb_name(bitrate):
    return f"g726-{bitrate // 1000}-msb"


def lsb_name(bitrate):
    return f"g726-{bitrate // 1000}"


class Run:
    """One pipeline 'appsrc name=src ! ... ! appsink name=out' run to its end."""

    def __init__(self, description, caps):
        self.pipeline = Gst.parse_launch(
            f'appsrc name=src format=time caps="{caps}" ! {description} ! appsink name=out sync=false')
        self.src = self.pipeline.get_by_name("src")
        self.out = self.pipeline.get_by_name("out")
        self.buffers = []  # (bytes, pts, duration, discont)
        self.caps = []
        self.out.set_property("emit-signals", True)
        self.out.connect("new-sample", self._sample)
        assert self.pipeline.set_state(Gst.State.PLAYING) != Gst.StateChangeReturn.FAILURE

    def _sample(self, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        caps = sample.get_caps().to_string()
        if not self.caps or self.caps[-1] != caps:
            self.caps.append(caps)
        self.buffers.append((buf.extract_dup(0, buf.get_size()), buf.pts, buf.duration,
                             buf.has_flags(Gst.BufferFlags.DISCONT)))
        return Gst.FlowReturn.OK

    def push(self, data, pts=None, discont=False, duration=None):
        buf = Gst.Buffer.new_wrapped(bytes(data))
        if pts is not None:
            buf.pts = pts
        if duration is not None:
            buf.duration = duration
        if discont:
            buf.set_flags(Gst.BufferFlags.DISCONT)
        assert self.src.emit("push-buffer", buf) == Gst.FlowReturn.OK

    def push_chunks(self, data, size, bytes_per_second=None):
        """Buffers of `size` bytes, time-stamped when the byte rate is given."""
        for at in range(0, len(data), size):
            chunk = data[at : at + size]
            if bytes_per_second:
                start, end = at * SECOND // bytes_per_second, (at + len(chunk)) * SECOND // bytes_per_second
                self.push(chunk, pts=start, duration=end - start)
            else:
                self.push(chunk)

    def finish(self):
        self.src.emit("end-of-stream")
        msg = self.pipeline.get_bus().timed_pop_filtered(60 * SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        self.pipeline.set_state(Gst.State.NULL)
        assert msg is not None, "no end of stream within 60 s"
        if msg.type == Gst.MessageType.ERROR:
            err, debug = msg.parse_error()
            pytest.fail(f"pipeline error: {err.message} ({debug})")
        return b"".join(b[0] for b in self.buffers)


def byte_rate(caps):
    """Bytes per second of raw or G.726 caps; None for others."""
    if caps.startswith("audio/x-raw"):
        return 16000
    bitrate = re.search(r"bitrate=(\d+)", caps)
    return int(bitrate.group(1)) // 8 if bitrate and "g726" in caps else None


def run(description, caps, data, chunk):
    r = Run(description, caps)
    r.push_chunks(data, chunk, byte_rate(caps))
    return r.finish(), r


def assert_continuous_time(buffers, bytes_per_second):
    """Time stamps from 0, each buffer where the one before ended."""
    at = 0
    for data, pts, duration, _ in buffers:
        assert pts == at * SECOND // bytes_per_second or abs(pts - at * SECOND / bytes_per_second) < 1000
        at += len(data)
        assert abs(pts + duration - at * SECOND / bytes_per_second) < 1000


# ---- the codec elements against zvcodec


@pytest.mark.parametrize("bitrate", RATES)
def test_g726_encoder_writes_zvcodec_msb_codes_from_any_buffer_size(tmp_path, speech, bitrate):
    pcm = speech.tobytes()
    want = zvcodec_raw(tmp_path, "encode", msb_name(bitrate), pcm)
    got, r = run(f"zvg726enc bitrate={bitrate}", RAW_CAPS, pcm, 2 * 333)
    assert got == want
    assert f"bitrate=(int){bitrate}" in r.caps[0] and "layout=(string)g726" in r.caps[0]
    assert_continuous_time(r.buffers, bitrate // 8)


@pytest.mark.parametrize("bitrate", RATES)
@pytest.mark.parametrize("chunk", [1, 7, 37, 4096])
def test_g726_decoder_gives_zvcodec_samples_from_any_buffer_size(tmp_path, speech, bitrate, chunk):
    codes = zvcodec_raw(tmp_path, "encode", msb_name(bitrate), speech.tobytes())
    want = zvcodec_raw(tmp_path, "decode", msb_name(bitrate), codes)
    got, r = run("zvg726dec", g726_caps(bitrate), codes, chunk)
    assert got == want
    assert_continuous_time(r.buffers, 16000)


def test_g726_decoder_decodes_a_last_partial_block():
    codes = zuvavud.encode_raw(np.arange(-400, 400, 8, dtype=np.int16), "g726-24-msb", frame_samples=80)[:-4]
    got, _ = run("zvg726dec", g726_caps(24000), codes, 1000)
    # 26 bytes hold 69 whole 3-bit codes: the decoder's first 69 samples.
    whole = codes + b"\x00" * (30 - len(codes) % 30)
    want = zuvavud.decode_raw(whole, "g726-24-msb", frame_samples=80)[: len(codes) * 8 // 3]
    assert np.array_equal(np.frombuffer(got, np.int16), want)


def test_ima_encoder_and_decoder_give_zvcodec_blocks(tmp_path, speech):
    pcm = speech[: 321 * 90].tobytes()
    blocks = zvcodec_raw(tmp_path, "encode", "adpcm-ima", pcm, samples=321)
    got, r = run("zvimaenc block-align=164", RAW_CAPS, pcm, 2 * 100)
    assert got == blocks and "block_align=(int)164" in r.caps[0] and "layout=(string)dvi" in r.caps[0]
    want = zvcodec_raw(tmp_path, "decode", "adpcm-ima", blocks, samples=321)
    caps = "audio/x-adpcm,layout=dvi,rate=8000,channels=1,block_align=164"
    got, _ = run("zvimadec", caps, blocks, 37)
    assert got == want
    # A block cut short at the end: decoded as the shorter block its bytes make
    # (4 + 4k bytes), the rest dropped.
    cut = blocks[: 164 * 3 + 103]
    tail = bytes([0, 1, 50, 0]) + cut[164 * 3 : 164 * 3 + 100]
    got, _ = run("zvimadec", caps, cut, 64)
    assert got == want[: 2 * 321 * 3] + zuvavud.Decoder("adpcm-ima").decode(tail).tobytes()


@pytest.mark.parametrize("block_align, text", [(10, "8 to 244 in steps of 4"), (256, "not-negotiated")])
def test_ima_decoder_refuses_blocks_it_cannot_hold(block_align, text):
    r = Run("zvimadec", f"audio/x-adpcm,layout=dvi,rate=8000,channels=1,block_align={block_align}")
    r.src.emit("push-buffer", Gst.Buffer.new_wrapped(b"\x00" * block_align))
    r.src.emit("end-of-stream")
    errors = []
    while not any(text in e for e in errors):
        msg = r.pipeline.get_bus().timed_pop_filtered(60 * SECOND, Gst.MessageType.ERROR)
        if msg is None:
            break
        err, debug = msg.parse_error()
        errors.append(f"{err.message} {debug}")
    r.pipeline.set_state(Gst.State.NULL)
    assert any(text in e for e in errors), errors


def test_g726_decoder_resets_at_a_discontinuity(tmp_path, speech):
    codes = zvcodec_raw(tmp_path, "encode", msb_name(32000), speech.tobytes())
    first, second = codes[:4000], codes[4000:]  # 8000 samples, then the rest after a gap
    want = zvcodec_raw(tmp_path, "decode", msb_name(32000), first) + zvcodec_raw(
        tmp_path, "decode", msb_name(32000), second)
    r = Run("zvg726dec", g726_caps(32000))
    r.push(first, pts=0)
    r.push(second, pts=3 * SECOND, discont=True)
    assert r.finish() == want
    after = [b for b in r.buffers if b[1] >= 3 * SECOND]
    assert after and after[0][1] == 3 * SECOND


def test_g726_decoder_follows_new_caps(tmp_path, speech):
    half = speech[:8000].tobytes()
    fast = zvcodec_raw(tmp_path, "encode", msb_name(32000), half)
    slow = zvcodec_raw(tmp_path, "encode", msb_name(16000), half)
    want = zvcodec_raw(tmp_path, "decode", msb_name(32000), fast) + zvcodec_raw(
        tmp_path, "decode", msb_name(16000), slow)
    r = Run("zvg726dec", g726_caps(32000))
    r.push_chunks(fast, 333)
    r.src.set_property("caps", Gst.Caps.from_string(g726_caps(16000)))
    for at in range(0, len(slow), 333):
        r.push(slow[at : at + 333], pts=SECOND + at * SECOND // 2000)
    assert r.finish() == want


def test_g726_encoder_takes_a_new_bitrate_while_running(tmp_path, speech):
    first, second = speech[:4800].tobytes(), speech[4800:9600].tobytes()
    want = zvcodec_raw(tmp_path, "encode", msb_name(40000), first) + zvcodec_raw(
        tmp_path, "encode", msb_name(24000), second)
    r = Run("zvg726enc name=enc bitrate=40000", RAW_CAPS)
    r.push(first, pts=0, duration=300 * Gst.MSECOND)
    # The first part's codes are out before the rate changes.
    bus_wait = 0
    while sum(len(b[0]) for b in r.buffers) < len(first) * 5 // 16 and bus_wait < 600:
        r.pipeline.get_bus().timed_pop(SECOND // 10)
        bus_wait += 1
    r.pipeline.get_by_name("enc").set_property("bitrate", 24000)
    r.push(second, pts=300 * Gst.MSECOND, duration=300 * Gst.MSECOND)
    assert r.finish() == want
    assert [re.search(r"bitrate=\(int\)(\d+)", c).group(1) for c in r.caps] == ["40000", "24000"]


# ---- GStreamer's RTP G.726 pair on our codes


def rtp_payloads(packets):
    out = b""
    for p in packets:
        assert p[0] >> 6 == 2
        header = 12 + 4 * (p[0] & 0x0F)
        if p[0] & 0x10:
            header += 4 + 4 * int.from_bytes(p[header + 2 : header + 4], "big")
        out += p[header:]
    return out


def encoding_name(caps):
    return re.search(r"encoding-name=\(string\)([\w-]+)", caps).group(1)


PAY_SETTINGS = {
    "default": ("rtpg726pay", None),
    "force-aal2=false": ("rtpg726pay force-aal2=false", None),
    "downstream-aal2": ("rtpg726pay ! capsfilter caps=application/x-rtp,encoding-name=AAL2-G726-{rate}", None),
}


def gst_wire(speech, bitrate, setting):
    element = PAY_SETTINGS[setting][0].format(rate=bitrate // 1000)
    r = Run(f"zvg726enc bitrate={bitrate} ! {element}", RAW_CAPS)
    r.push_chunks(speech.tobytes(), 2 * 500, 16000)
    r.finish()
    return [b[0] for b in r.buffers], encoding_name(r.caps[0])


@pytest.mark.parametrize("bitrate", RATES)
@pytest.mark.parametrize("setting", list(PAY_SETTINGS))
def test_gstreamer_payloader_on_our_codes(tmp_path, speech, bitrate, setting):
    packets, name = gst_wire(speech, bitrate, setting)
    wire = rtp_payloads(packets)
    msb = zvcodec_raw(tmp_path, "encode", msb_name(bitrate), speech.tobytes())
    lsb = zvcodec_raw(tmp_path, "encode", lsb_name(bitrate), speech.tobytes())
    rate = bitrate // 1000
    if setting == "default":
        # Named as RFC 3551's LSB-first form, sent MSB-first.
        assert (name, wire) == (f"G726-{rate}", msb)
    elif setting == "downstream-aal2":
        assert (name, wire) == (f"AAL2-G726-{rate}", msb)
    elif bitrate in (16000, 32000):
        assert (name, wire) == (f"G726-{rate}", lsb)
    else:
        # GStreamer 1.22 repacks 24 and 40 kbit/s into neither order.
        assert name == f"G726-{rate}" and wire not in (msb, lsb) and len(wire) == len(msb)

    # What the depayloader hands on, zvg726dec decodes as zvcodec does.
    depay = f"rtpg726depay{' force-aal2=false' if setting == 'force-aal2=false' else ''}"
    r = Run(depay, rtp_caps(name))
    for p in packets:
        r.push(p)
    handed_on = r.finish()
    r = Run(f"{depay} ! zvg726dec", rtp_caps(name))
    for p in packets:
        r.push(p)
    assert r.finish() == zvcodec_raw(tmp_path, "decode", msb_name(bitrate), handed_on)


# ---- FFmpeg's G.726 elements: not exact, but the layouts agree


def snr(reference, decoded):
    n = min(len(reference), len(decoded))
    x = reference[:n].astype(np.float64)
    e = x - decoded[:n].astype(np.float64)
    return 10 * np.log10(np.sum(x * x) / max(np.sum(e * e), 1e-9))


@pytest.mark.parametrize("bitrate", RATES)
def test_ffmpeg_g726_meets_ours_in_the_same_layout(speech, bitrate):
    pcm = speech.tobytes()
    ours = np.frombuffer(run(f"zvg726enc bitrate={bitrate} ! zvg726dec", RAW_CAPS, pcm, 1000)[0], np.int16)
    theirs_on_ours = np.frombuffer(run(f"zvg726enc bitrate={bitrate} ! avdec_g726", RAW_CAPS, pcm, 1000)[0], np.int16)
    ours_on_theirs = np.frombuffer(
        run(f"avenc_g726 bitrate={bitrate} ! zvg726dec", RAW_CAPS, pcm, 1000)[0], np.int16)
    # Our MSB-first bytes read as LSB-first: what a decoder of the other layout makes of them.
    codes = run(f"zvg726enc bitrate={bitrate}", RAW_CAPS, pcm, 1000)[0]
    swapped = zuvavud.decode_raw(codes, f"g726-{bitrate // 1000}")
    figures = {name: snr(speech, x) for name, x in
               [("ours", ours), ("avdec_g726 on ours", theirs_on_ours), ("zvg726dec on avenc_g726", ours_on_theirs),
                ("our bytes read LSB-first", swapped)]}
    print(f"\n{bitrate} bit/s SNR dB: " + ", ".join(f"{k} {v:.2f}" for k, v in figures.items()))
    # The same layout decodes to speech; the other order of the same bytes to noise.
    for name in ("avdec_g726 on ours", "zvg726dec on avenc_g726"):
        assert figures[name] > figures["our bytes read LSB-first"] + 3, name


# ---- our RTP pair: RFC 3551 at every rate


@pytest.mark.parametrize("bitrate", RATES)
@pytest.mark.parametrize("aal2", [False, True], ids=["G726", "AAL2-G726"])
def test_our_payloader_packs_as_rfc_3551_whatever_the_buffers(tmp_path, speech, bitrate, aal2):
    rate = bitrate // 1000
    msb = zvcodec_raw(tmp_path, "encode", msb_name(bitrate), speech.tobytes())
    lsb = zvcodec_raw(tmp_path, "encode", lsb_name(bitrate), speech.tobytes())
    name = f"AAL2-G726-{rate}" if aal2 else f"G726-{rate}"
    downstream = f" ! capsfilter caps=application/x-rtp,encoding-name={name}" if aal2 else ""
    _, r = run(f"zvrtpg726pay{downstream}", g726_caps(bitrate), msb, 37)
    packets = [b[0] for b in r.buffers]
    assert encoding_name(r.caps[0]) == name
    assert rtp_payloads(packets) == (msb if aal2 else lsb)
    # RTP time stamps advance by the samples each packet carries; the marker
    # bit starts the talk spurt.
    assert [p[1] >> 7 for p in packets] == [1] + [0] * (len(packets) - 1)
    stamps = [int.from_bytes(p[4:8], "big") for p in packets]
    sizes = [len(rtp_payloads([p])) * 8 // (bitrate // 8000) for p in packets]
    assert all(b - a == n for a, b, n in zip(stamps, stamps[1:], sizes))

    # Our depayloader gives the MSB-first codes back, from packets as they came.
    d = Run("zvrtpg726depay", rtp_caps(name))
    for p in packets:
        d.push(p)
    assert d.finish() == msb


def test_our_payloader_starts_a_new_spurt_after_a_gap(tmp_path, speech):
    msb = zvcodec_raw(tmp_path, "encode", msb_name(32000), speech[:3200].tobytes())
    r = Run("zvrtpg726pay", g726_caps(32000))
    r.push(msb[:700], pts=0)  # 1400 samples: 8 packets and 120 samples left over
    r.push(msb[700:], pts=5 * SECOND, discont=True)
    r.finish()
    packets = [b[0] for b in r.buffers]
    assert rtp_payloads(packets) == lsb_of(tmp_path, speech[:3200], 32000)
    sizes = [len(p) - 12 for p in packets]
    assert sizes[:9] == [80] * 8 + [60]  # what came before the gap goes out whole
    assert [p[1] >> 7 for p in packets][:10] == [1] + [0] * 8 + [1]
    stamps = [int.from_bytes(p[4:8], "big") for p in packets]
    assert stamps[9] - stamps[0] == 5 * 8000


def lsb_of(tmp_path, samples, bitrate):
    return zvcodec_raw(tmp_path, "encode", lsb_name(bitrate), samples.tobytes())


@pytest.mark.parametrize("bitrate", [16000, 32000])
def test_our_pair_meets_gstreamers_where_it_is_right(tmp_path, speech, bitrate):
    msb = zvcodec_raw(tmp_path, "encode", msb_name(bitrate), speech.tobytes())
    got, _ = run("zvrtpg726pay ! rtpg726depay force-aal2=false", g726_caps(bitrate), msb, 37)
    assert got == msb
    got, _ = run("rtpg726pay force-aal2=false ! zvrtpg726depay", g726_caps(bitrate), msb, 37)
    assert got == msb


@pytest.mark.parametrize("caps, bitrate, size", [
    (rtp_caps("G726-40"), 40000, 33),  # groups of 5 bytes cut anywhere
    (rtp_caps("G726-24"), 24000, 31),
    ("application/x-rtp,media=audio,clock-rate=8000,payload=2", 32000, 160),  # the old G721: 32 kbit/s
], ids=["G726-40", "G726-24", "payload-type-2"])
def test_our_depayloader_joins_code_groups_cut_by_packets(tmp_path, speech, caps, bitrate, size):
    lsb = zvcodec_raw(tmp_path, "encode", lsb_name(bitrate), speech[:3200].tobytes())
    msb = zvcodec_raw(tmp_path, "encode", msb_name(bitrate), speech[:3200].tobytes())
    d = Run("zvrtpg726depay", caps)
    seq, stamp, pt = 0, 0, 2 if "payload=2" in caps else 96
    for at in range(0, len(lsb), size):
        chunk = lsb[at : at + size]
        header = bytes([0x80, pt]) + seq.to_bytes(2, "big") + stamp.to_bytes(4, "big") + b"\x00\x00\x00\x01"
        d.push(header + chunk)
        seq, stamp = seq + 1, stamp + len(chunk) * 8 // (bitrate // 8000)
    assert d.finish() == msb


def test_readme_pipelines_run(tmp_path):
    text = (ROOT / "README.md").read_text()
    # The test's own GST_PLUGIN_PATH names the plugin of this build.
    lines = [re.sub(r"^GST_PLUGIN_PATH=\S+ ", "", line) for line in text.splitlines()
             if "gst-launch-1.0 " in line and " zv" in line and "filesink" in line]
    assert len(lines) >= 3, "README.md shows no gst-launch-1.0 pipelines of ours that write files"
    for line in lines:
        command = line.replace("location=tools/", f"location={ROOT}/tools/")
        subprocess.run(["bash", "-c", command], cwd=tmp_path, check=True, capture_output=True)
    assert (tmp_path / "speech.g726").stat().st_size == 31584 * 3 // 8  # filled to a whole 16 samples
    with wave.open(str(tmp_path / "back.wav")) as w:
        assert w.getnframes() == 31584
    assert (tmp_path / "packet00000.rtp").exists()


def test_inspect_describes_every_element():
    out = subprocess.run(["gst-inspect-1.0", "zuvavud"], check=True, capture_output=True, text=True).stdout
    for element in ["zvg726enc", "zvg726dec", "zvimaenc", "zvimadec", "zvrtpg726pay", "zvrtpg726depay"]:
        assert re.search(rf"{element}: \S", out), element
    details = subprocess.run(["gst-inspect-1.0", "zvg726dec"], check=True, capture_output=True, text=True).stdout
    assert "discontinuity" in details and "MSB-first" in details
