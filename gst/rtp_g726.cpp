// zvrtpg726pay and zvrtpg726depay: G.726 in RTP as RFC 3551 lays it out at
// every rate. "G726-<rate>" carries the codes LSB-first, "AAL2-G726-<rate>"
// MSB-first; the stream between GStreamer's G.726 elements is MSB-first, so
// the payloader repacks for G726 and passes AAL2 through, whole code groups
// at a time, whatever the buffer boundaries.
#include "elements.h"
#include "voice_stream.h"

#include <gst/base/gstadapter.h>
#include <gst/rtp/gstrtpbasedepayload.h>
#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(zv_rtp_debug);
#define GST_CAT_DEFAULT zv_rtp_debug

namespace zv::gst {
namespace {

constexpr int packet_samples = 160;  // 20 ms, RFC 3551's default packet time
constexpr int codes_per_group = 8;

#define ZV_G726_STREAM_CAPS \
    "audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1, bitrate=(int){16000, 24000, 32000, 40000}"
#define ZV_G726_RTP_NAMES \
    "(string){G726-16, G726-24, G726-32, G726-40, AAL2-G726-16, AAL2-G726-24, AAL2-G726-32, AAL2-G726-40}"

std::string encoding_name(int bits, bool msb_first) {
    return std::string(msb_first ? "AAL2-" : "") + "G726-" + std::to_string(bits * 8);
}

// "G726-32" -> 4 bits, LSB-first; "AAL2-G726-24" -> 3 bits, MSB-first. The
// static payload type 2 and the bare "G726" and "G721" names mean 32 kbit/s.
bool parse_encoding_name(const char *name, int &bits, bool &msb_first) {
    std::string text = name ? name : "G726-32";
    for (char &c : text) c = static_cast<char>(g_ascii_toupper(c));
    msb_first = text.rfind("AAL2-", 0) == 0;
    if (msb_first) text.erase(0, 5);
    if (text == "G726" || text == "G721") text = "G726-32";
    for (int b = 2; b <= 5; ++b) {
        if (text == "G726-" + std::to_string(b * 8)) {
            bits = b;
            return true;
        }
    }
    return false;
}

// ---- payloader

struct ZvPay {
    GstRTPBasePayload parent;
    GstAdapter *adapter;
    int bits;
    bool msb_first;         // on the wire
    bool fresh;             // the next packet starts a run: at the start, after a gap
    GstClockTime base_pts;  // of the first packet of the run
    guint64 samples;        // sent since then: packets are stamped by count
};

struct ZvPayClass {
    GstRTPBasePayloadClass parent_class;
};

GstRTPBasePayloadClass *pay_parent_class = nullptr;

// Downstream chooses the packing by the name it accepts; RFC 3551's
// LSB-first order unless only the AAL2 name is taken.
bool downstream_wants_msb(GstRTPBasePayload *payload, int bits) {
    GstCaps *allowed = gst_pad_get_allowed_caps(GST_RTP_BASE_PAYLOAD_SRCPAD(payload));
    if (!allowed) return false;
    bool lsb_ok = false, msb_ok = false;
    for (const bool msb : {false, true}) {
        GstCaps *probe = gst_caps_new_simple("application/x-rtp", "encoding-name", G_TYPE_STRING,
                                             encoding_name(bits, msb).c_str(), nullptr);
        (msb ? msb_ok : lsb_ok) = gst_caps_can_intersect(allowed, probe);
        gst_caps_unref(probe);
    }
    gst_caps_unref(allowed);
    return msb_ok && !lsb_ok;
}

gboolean pay_set_caps(GstRTPBasePayload *payload, GstCaps *caps) {
    auto *self = reinterpret_cast<ZvPay *>(payload);
    int bitrate = 0;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const int bits = gst_structure_get_int(s, "bitrate", &bitrate) ? g726_code_bits(bitrate) : 0;
    if (bits == 0) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                          ("G.726 caps without a valid bit rate: %" GST_PTR_FORMAT, caps));
        return FALSE;
    }
    self->bits = bits;
    self->msb_first = downstream_wants_msb(payload, bits);
    const std::string name = encoding_name(bits, self->msb_first);
    GST_INFO_OBJECT(self, "%s: codes %s on the wire", name.c_str(), self->msb_first ? "MSB-first" : "LSB-first");
    gst_rtp_base_payload_set_options(payload, "audio", TRUE, name.c_str(), 8000);
    return gst_rtp_base_payload_set_outcaps(payload, nullptr);
}

// Bytes per packet: 20 ms, or fewer to keep within max-ptime and the MTU;
// whole code groups always.
size_t packet_bytes(ZvPay *self) {
    auto *payload = GST_RTP_BASE_PAYLOAD(self);
    const auto group = static_cast<size_t>(self->bits);
    size_t groups = packet_samples / codes_per_group;
    gint64 max_ptime = -1;
    g_object_get(self, "max-ptime", &max_ptime, nullptr);
    if (max_ptime > 0) {
        const auto limit = static_cast<size_t>(
            gst_util_uint64_scale(static_cast<guint64>(max_ptime), 8000, GST_SECOND * codes_per_group));
        groups = std::max<size_t>(1, std::min(groups, limit));
    }
    const size_t mtu_groups = gst_rtp_buffer_calc_payload_len(GST_RTP_BASE_PAYLOAD_MTU(payload), 0, 0) / group;
    return std::max<size_t>(1, std::min(groups, mtu_groups)) * group;
}

GstFlowReturn pay_push(ZvPay *self, size_t bytes) {
    const auto bits = static_cast<guint64>(self->bits);
    const bool first = self->fresh;
    if (first) {
        guint64 distance = 0;
        const GstClockTime pts = gst_adapter_prev_pts(self->adapter, &distance);
        self->base_pts = GST_CLOCK_TIME_IS_VALID(pts)
                             ? pts + gst_util_uint64_scale(distance * 8 / bits, GST_SECOND, 8000)
                             : GST_CLOCK_TIME_NONE;
        self->samples = 0;
        self->fresh = false;
    }
    const guint64 samples = bytes * 8 / bits;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(self->base_pts))
        pts = self->base_pts + gst_util_uint64_scale(self->samples, GST_SECOND, 8000);
    const GstClockTime duration = gst_util_uint64_scale(samples, GST_SECOND, 8000);
    self->samples += samples;

    std::vector<uint8_t> codes(bytes);
    gst_adapter_copy(self->adapter, codes.data(), 0, bytes);
    gst_adapter_flush(self->adapter, bytes);
    GstBuffer *out = gst_rtp_buffer_new_allocate(static_cast<guint>(bytes), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(out, GST_MAP_WRITE, &rtp);
    const std::span<uint8_t> wire(static_cast<uint8_t *>(gst_rtp_buffer_get_payload(&rtp)), bytes);
    if (self->msb_first)
        std::memcpy(wire.data(), codes.data(), bytes);
    else
        g726_msb_to_lsb(codes, wire, self->bits);
    // RFC 3551: the marker bit on the first packet of a talk spurt.
    gst_rtp_buffer_set_marker(&rtp, first);
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(out) = pts;
    GST_BUFFER_DURATION(out) = duration;
    return gst_rtp_base_payload_push(GST_RTP_BASE_PAYLOAD(self), out);
}

GstFlowReturn pay_flush(ZvPay *self, bool all) {
    GstFlowReturn ret = GST_FLOW_OK;
    const size_t full = packet_bytes(self);
    while (ret == GST_FLOW_OK && gst_adapter_available(self->adapter) >= full) ret = pay_push(self, full);
    if (ret == GST_FLOW_OK && all && gst_adapter_available(self->adapter) > 0)
        ret = pay_push(self, gst_adapter_available(self->adapter));
    return ret;
}

GstFlowReturn pay_handle_buffer(GstRTPBasePayload *payload, GstBuffer *buffer) {
    auto *self = reinterpret_cast<ZvPay *>(payload);
    if (GST_BUFFER_IS_DISCONT(buffer)) {
        // What came before the gap goes out as it is; the next packet starts afresh.
        const GstFlowReturn ret = pay_flush(self, true);
        self->fresh = true;
        if (ret != GST_FLOW_OK) {
            gst_buffer_unref(buffer);
            return ret;
        }
    }
    gst_adapter_push(self->adapter, buffer);
    return pay_flush(self, false);
}

gboolean pay_sink_event(GstRTPBasePayload *payload, GstEvent *event) {
    auto *self = reinterpret_cast<ZvPay *>(payload);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: pay_flush(self, true); break;
    case GST_EVENT_FLUSH_STOP:
        gst_adapter_clear(self->adapter);
        self->fresh = true;
        break;
    default: break;
    }
    return pay_parent_class->sink_event(payload, event);
}

GstStateChangeReturn pay_change_state(GstElement *element, GstStateChange transition) {
    auto *self = reinterpret_cast<ZvPay *>(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        gst_adapter_clear(self->adapter);
        self->fresh = true;
    }
    return GST_ELEMENT_CLASS(pay_parent_class)->change_state(element, transition);
}

void pay_init(GTypeInstance *instance, gpointer) {
    auto *self = reinterpret_cast<ZvPay *>(instance);
    self->adapter = gst_adapter_new();
    self->bits = 4;
    self->fresh = true;
}

void pay_finalize(GObject *object) {
    g_object_unref(reinterpret_cast<ZvPay *>(object)->adapter);
    G_OBJECT_CLASS(pay_parent_class)->finalize(object);
}

void pay_class_init(gpointer klass, gpointer) {
    auto *element_class = GST_ELEMENT_CLASS(klass);
    auto *payload_class = GST_RTP_BASE_PAYLOAD_CLASS(klass);
    pay_parent_class = static_cast<GstRTPBasePayloadClass *>(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = pay_finalize;
    element_class->change_state = pay_change_state;
    payload_class->set_caps = pay_set_caps;
    payload_class->handle_buffer = pay_handle_buffer;
    payload_class->sink_event = pay_sink_event;
    gst_element_class_set_static_metadata(
        element_class, "RTP G.726 payloader (RFC 3551 packing)", "Codec/Payloader/Network/RTP",
        "Puts MSB-first G.726 into RTP as RFC 3551 says at every rate: G726-16/24/32/40 with the codes LSB-first, "
        "or AAL2-G726-16/24/32/40 MSB-first when downstream takes only that name; packets of whole code groups, "
        "20 ms unless max-ptime or the MTU ask for less",
        "zuvaVud developers");
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                           gst_caps_from_string(ZV_G726_STREAM_CAPS)));
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                             gst_caps_from_string("application/x-rtp, media=(string)audio, payload=(int)[96, 127], "
                                                  "clock-rate=(int)8000, encoding-name=" ZV_G726_RTP_NAMES)));
}

// ---- depayloader

struct ZvDepay {
    GstRTPBaseDepayload parent;
    int bits;
    bool msb_first;                 // on the wire
    std::vector<uint8_t> *pending;  // LSB-first bytes of a code group cut by a packet boundary
};

struct ZvDepayClass {
    GstRTPBaseDepayloadClass parent_class;
};

GstRTPBaseDepayloadClass *depay_parent_class = nullptr;

gboolean depay_set_caps(GstRTPBaseDepayload *depayload, GstCaps *caps) {
    auto *self = reinterpret_cast<ZvDepay *>(depayload);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    int bits = 0;
    bool msb = false;
    const char *name = gst_structure_get_string(s, "encoding-name");
    if (!parse_encoding_name(name, bits, msb)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("not a G.726 encoding name: %s", name));
        return FALSE;
    }
    self->bits = bits;
    self->msb_first = msb;
    self->pending->clear();
    depayload->clock_rate = 8000;
    GST_INFO_OBJECT(self, "%s: codes %s on the wire", encoding_name(bits, msb).c_str(),
                    msb ? "MSB-first" : "LSB-first");
    GstCaps *out = gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING, "g726", "rate", G_TYPE_INT, 8000,
                                       "channels", G_TYPE_INT, 1, "bitrate", G_TYPE_INT, bits * 8000, "block_align",
                                       G_TYPE_INT, bits, nullptr);
    const gboolean ok = gst_pad_set_caps(GST_RTP_BASE_DEPAYLOAD_SRCPAD(depayload), out);
    gst_caps_unref(out);
    return ok;
}

GstBuffer *depay_process(GstRTPBaseDepayload *depayload, GstRTPBuffer *rtp) {
    auto *self = reinterpret_cast<ZvDepay *>(depayload);
    const auto *data = static_cast<const uint8_t *>(gst_rtp_buffer_get_payload(rtp));
    const size_t size = gst_rtp_buffer_get_payload_len(rtp);
    if (self->msb_first) return size ? gst_rtp_buffer_get_payload_buffer(rtp) : nullptr;

    std::vector<uint8_t> &pending = *self->pending;
    if (GST_BUFFER_IS_DISCONT(rtp->buffer) && !pending.empty()) {
        GST_DEBUG_OBJECT(self, "discontinuity: %zu bytes of a cut code group dropped", pending.size());
        pending.clear();
    }
    pending.insert(pending.end(), data, data + size);
    const auto group = static_cast<size_t>(self->bits);
    const size_t whole = pending.size() / group * group;
    if (whole == 0) return nullptr;
    GstBuffer *out = gst_buffer_new_allocate(nullptr, whole, nullptr);
    GstMapInfo map;
    gst_buffer_map(out, &map, GST_MAP_WRITE);
    g726_lsb_to_msb(std::span<const uint8_t>(pending.data(), whole), std::span<uint8_t>(map.data, whole), self->bits);
    gst_buffer_unmap(out, &map);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    return out;
}

GstStateChangeReturn depay_change_state(GstElement *element, GstStateChange transition) {
    auto *self = reinterpret_cast<ZvDepay *>(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) self->pending->clear();
    return GST_ELEMENT_CLASS(depay_parent_class)->change_state(element, transition);
}

void depay_init(GTypeInstance *instance, gpointer) {
    auto *self = reinterpret_cast<ZvDepay *>(instance);
    self->pending = new std::vector<uint8_t>();
    self->bits = 4;
}

void depay_finalize(GObject *object) {
    delete reinterpret_cast<ZvDepay *>(object)->pending;
    G_OBJECT_CLASS(depay_parent_class)->finalize(object);
}

void depay_class_init(gpointer klass, gpointer) {
    auto *element_class = GST_ELEMENT_CLASS(klass);
    auto *depayload_class = GST_RTP_BASE_DEPAYLOAD_CLASS(klass);
    depay_parent_class = static_cast<GstRTPBaseDepayloadClass *>(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = depay_finalize;
    element_class->change_state = depay_change_state;
    depayload_class->set_caps = depay_set_caps;
    depayload_class->process_rtp_packet = depay_process;
    gst_element_class_set_static_metadata(
        element_class, "RTP G.726 depayloader (RFC 3551 packing)", "Codec/Depayloader/Network/RTP",
        "Takes G.726 out of RTP as RFC 3551 says at every rate: G726-16/24/32/40 (and G726, G721, payload type 2: "
        "32 kbit/s) "
        "carry the codes LSB-first, AAL2-G726-* MSB-first; hands on MSB-first codes as GStreamer's G.726 "
        "elements carry them, a code group cut by a packet boundary joined with the next packet",
        "zuvaVud developers");
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                             gst_caps_from_string("application/x-rtp, media=(string)audio, clock-rate=(int)8000, "
                                                  "encoding-name=" ZV_G726_RTP_NAMES "; "
                                                  "application/x-rtp, media=(string)audio, clock-rate=(int)8000, "
                                                  "encoding-name=(string){G726, G721}; "
                                                  "application/x-rtp, media=(string)audio, clock-rate=(int)8000, "
                                                  "payload=(int)2")));
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                           gst_caps_from_string(ZV_G726_STREAM_CAPS)));
}

GType register_type(GType parent, const char *name, GClassInitFunc class_init, guint16 class_size,
                    guint16 instance_size, GInstanceInitFunc instance_init) {
    const GTypeInfo info{class_size, nullptr,       nullptr, class_init,    nullptr,
                         nullptr,    instance_size, 0,       instance_init, nullptr};
    return g_type_register_static(parent, name, &info, static_cast<GTypeFlags>(0));
}

}  // namespace

gboolean register_rtp_elements(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(zv_rtp_debug, "zvrtpg726", 0, "zuvaVud RTP G.726 elements");
    const GType pay = register_type(GST_TYPE_RTP_BASE_PAYLOAD, "ZvRtpG726Pay", pay_class_init, sizeof(ZvPayClass),
                                    sizeof(ZvPay), pay_init);
    const GType depay = register_type(GST_TYPE_RTP_BASE_DEPAYLOAD, "ZvRtpG726Depay", depay_class_init,
                                      sizeof(ZvDepayClass), sizeof(ZvDepay), depay_init);
    return gst_element_register(plugin, "zvrtpg726pay", GST_RANK_MARGINAL, pay) &&
           gst_element_register(plugin, "zvrtpg726depay", GST_RANK_MARGINAL, depay);
}

}  // namespace zv::gst
