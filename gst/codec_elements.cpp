// zvg726enc, zvg726dec, zvimaenc, zvimadec: the codecs of libhi_voice.so as
// GStreamer audio encoders and decoders. One encoder and one decoder
// implementation serve both families; each family is its own element type.
#include "elements.h"
#include "voice_stream.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>
#include <gst/audio/gstaudioencoder.h>

#include <memory>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(zv_codec_debug);
#define GST_CAT_DEFAULT zv_codec_debug

namespace zv::gst {
namespace {

enum class Family { g726, ima };

constexpr int default_bitrate = 32000;
constexpr int default_block_align = 244;  // 481 samples, the most one block may hold
constexpr int g726_frame_samples = 480;
// Output runs on as a perfect stream while input time stamps stay this close:
// the decoders carry up to one block (10 ms) from buffer to buffer.
constexpr GstClockTime timestamp_tolerance = 20 * GST_MSECOND;

#define ZV_RAW_CAPS "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, channels=(int)1"
#define ZV_G726_CAPS \
    "audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1, bitrate=(int){16000, 24000, 32000, 40000}"
#define ZV_IMA_CAPS "audio/x-adpcm, layout=(string)dvi, rate=(int)8000, channels=(int)1, block_align=(int)[8, 244]"

enum { PROP_0, PROP_BITRATE, PROP_BLOCK_ALIGN };

// ---- encoders

struct ZvEnc {
    GstAudioEncoder parent;
    int bitrate;      // property, G.726
    int block_align;  // property, IMA ADPCM
    std::unique_ptr<G726Encoder> *g726;
    std::unique_ptr<ImaEncoder> *ima;
    int running_bitrate;
};

struct ZvEncClass {
    GstAudioEncoderClass parent_class;
    Family family;
};

Family family_of(ZvEnc *self) { return reinterpret_cast<ZvEncClass *>(G_OBJECT_GET_CLASS(self))->family; }

GstCaps *g726_caps(int bitrate) {
    return gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING, "g726", "rate", G_TYPE_INT, 8000, "channels",
                               G_TYPE_INT, 1, "bitrate", G_TYPE_INT, bitrate, nullptr);
}

GstCaps *ima_caps(int block_align) {
    return gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING, "dvi", "rate", G_TYPE_INT, 8000, "channels",
                               G_TYPE_INT, 1, "block_align", G_TYPE_INT, block_align, nullptr);
}

// Sets up the coder and the output caps from the properties.
gboolean enc_configure(ZvEnc *self) {
    auto *enc = GST_AUDIO_ENCODER(self);
    GST_OBJECT_LOCK(self);
    const int bitrate = self->bitrate;
    const int block_align = self->block_align;
    GST_OBJECT_UNLOCK(self);
    GstCaps *caps = nullptr;
    int frame_samples = 0;
    if (family_of(self) == Family::g726) {
        *self->g726 = std::make_unique<G726Encoder>(g726_code_bits(bitrate));
        self->running_bitrate = bitrate;
        caps = g726_caps(bitrate);
        frame_samples = g726_frame_samples;
        GST_INFO_OBJECT(self, "G.726 at %d bit/s, codes MSB-first", bitrate);
    } else {
        *self->ima = std::make_unique<ImaEncoder>(block_align);
        caps = ima_caps(block_align);
        frame_samples = ima_block_samples(block_align);
        GST_INFO_OBJECT(self, "IMA ADPCM blocks of %d bytes, %d samples", block_align, frame_samples);
    }
    gst_audio_encoder_set_frame_samples_min(enc, frame_samples);
    gst_audio_encoder_set_frame_samples_max(enc, frame_samples);
    gst_audio_encoder_set_frame_max(enc, 1);
    const gboolean ok = gst_audio_encoder_set_output_format(enc, caps);
    gst_caps_unref(caps);
    return ok;
}

gboolean enc_set_format(GstAudioEncoder *enc, GstAudioInfo *) { return enc_configure(reinterpret_cast<ZvEnc *>(enc)); }

GstFlowReturn enc_handle_frame(GstAudioEncoder *enc, GstBuffer *buffer) {
    auto *self = reinterpret_cast<ZvEnc *>(enc);
    if (!buffer) return GST_FLOW_OK;  // nothing is held back here
    if (family_of(self) == Family::g726) {
        GST_OBJECT_LOCK(self);
        const bool changed = self->bitrate != self->running_bitrate;
        GST_OBJECT_UNLOCK(self);
        // A new bit rate while running: new caps from the next buffer on.
        if (changed && (!enc_configure(self) || !gst_audio_encoder_negotiate(enc))) return GST_FLOW_NOT_NEGOTIATED;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    const std::span<const int16_t> samples(reinterpret_cast<const int16_t *>(map.data), map.size / sizeof(int16_t));
    std::vector<uint8_t> codes;
    if (family_of(self) == Family::g726)
        (*self->g726)->encode(samples, codes);
    else
        (*self->ima)->encode(samples, codes);
    const auto consumed = static_cast<gint>(samples.size());
    gst_buffer_unmap(buffer, &map);
    GstBuffer *out = gst_buffer_new_memdup(codes.data(), codes.size());
    return gst_audio_encoder_finish_frame(enc, out, consumed);
}

gboolean enc_stop(GstAudioEncoder *enc) {
    auto *self = reinterpret_cast<ZvEnc *>(enc);
    self->g726->reset();
    self->ima->reset();
    return TRUE;
}

void enc_init(GTypeInstance *instance, gpointer) {
    auto *self = reinterpret_cast<ZvEnc *>(instance);
    self->bitrate = default_bitrate;
    self->block_align = default_block_align;
    self->g726 = new std::unique_ptr<G726Encoder>();
    self->ima = new std::unique_ptr<ImaEncoder>();
}

void enc_finalize(GObject *object);
GObjectClass *enc_parent_class = nullptr;

void enc_finalize(GObject *object) {
    auto *self = reinterpret_cast<ZvEnc *>(object);
    delete self->g726;
    delete self->ima;
    enc_parent_class->finalize(object);
}

// ---- decoders

struct ZvDec {
    GstAudioDecoder parent;
    std::unique_ptr<G726Decoder> *g726;
    std::unique_ptr<ImaDecoder> *ima;
    std::vector<int16_t> *carried;  // drained at a change of caps, sent with the next output
    gint unfinished;                // input buffers whose samples have not gone out
};

struct ZvDecClass {
    GstAudioDecoderClass parent_class;
    Family family;
};

Family family_of(ZvDec *self) { return reinterpret_cast<ZvDecClass *>(G_OBJECT_GET_CLASS(self))->family; }

gboolean dec_set_format(GstAudioDecoder *dec, GstCaps *caps) {
    auto *self = reinterpret_cast<ZvDec *>(dec);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    if (family_of(self) == Family::g726) {
        int bitrate = 0;
        int block_align = 0;
        if (!gst_structure_get_int(s, "bitrate", &bitrate) && gst_structure_get_int(s, "block_align", &block_align))
            bitrate = block_align * 8000;
        const int bits = g726_code_bits(bitrate);
        if (bits == 0) {
            GST_ELEMENT_ERROR(
                self, STREAM, FORMAT, (nullptr),
                ("G.726 caps without a bit rate of 16000, 24000, 32000 or 40000: %" GST_PTR_FORMAT, caps));
            return FALSE;
        }
        if (!*self->g726 || (*self->g726)->code_bits() != bits) {
            if (*self->g726) (*self->g726)->drain(*self->carried);
            *self->g726 = std::make_unique<G726Decoder>(bits);
        }
        GST_INFO_OBJECT(self, "G.726 at %d bit/s, codes MSB-first", bitrate);
    } else {
        int block_align = 0;
        if (!gst_structure_get_int(s, "block_align", &block_align) || !ima_block_align_valid(block_align)) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                              ("IMA ADPCM blocks of %d bytes: this decoder takes 8 to 244 in steps of 4 "
                               "(up to 481 samples a block)",
                               block_align));
            return FALSE;
        }
        if (!*self->ima || (*self->ima)->block_align() != block_align) {
            if (*self->ima) (*self->ima)->drain(*self->carried);
            *self->ima = std::make_unique<ImaDecoder>(block_align);
        }
        GST_INFO_OBJECT(self, "IMA ADPCM blocks of %d bytes", block_align);
    }
    GstAudioInfo info;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 8000, 1, nullptr);
    return gst_audio_decoder_set_output_format(dec, &info);
}

GstFlowReturn dec_push(ZvDec *self, std::vector<int16_t> &samples, gint frames) {
    if (samples.empty()) return GST_FLOW_OK;
    GstBuffer *out = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(int16_t));
    samples.clear();
    self->unfinished = 0;
    return gst_audio_decoder_finish_frame(GST_AUDIO_DECODER(self), out, frames);
}

GstFlowReturn dec_handle_frame(GstAudioDecoder *dec, GstBuffer *buffer) {
    auto *self = reinterpret_cast<ZvDec *>(dec);
    std::vector<int16_t> &out = *self->carried;
    if (!buffer) {
        // Draining (end of stream, a discontinuity): the codes still waiting.
        if (family_of(self) == Family::g726 && *self->g726) {
            (*self->g726)->drain(out);
        } else if (*self->ima) {
            if (const size_t dropped = (*self->ima)->drain(out); dropped != 0)
                GST_WARNING_OBJECT(self, "dropping %zu bytes at the end that make no block", dropped);
        }
        return dec_push(self, out, self->unfinished > 0 ? self->unfinished : 1);
    }
    ++self->unfinished;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    const std::span<const uint8_t> bytes(map.data, map.size);
    int32_t rc = 0;
    if (family_of(self) == Family::g726)
        (*self->g726)->push(bytes, out);
    else
        rc = (*self->ima)->push(bytes, out);
    gst_buffer_unmap(buffer, &map);
    GstFlowReturn ret = GST_FLOW_OK;
    if (rc != 0) {
        GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, (nullptr),
                                ("a block was refused by the decoder: 0x%08X", static_cast<unsigned>(rc)), ret);
        if (ret != GST_FLOW_OK) return ret;
    }
    return dec_push(self, out, self->unfinished);
}

// After a discontinuity (the base class has drained) and on a flush: a fresh
// decoder state, as at the start of a stream.
void dec_flush(GstAudioDecoder *dec, gboolean hard) {
    auto *self = reinterpret_cast<ZvDec *>(dec);
    GST_DEBUG_OBJECT(self, "%s: decoder state reset", hard ? "flush" : "discontinuity");
    if (*self->g726) (*self->g726)->reset();
    if (*self->ima) (*self->ima)->reset();
    if (hard) self->carried->clear();
    self->unfinished = 0;
}

GObjectClass *dec_parent_class = nullptr;

// A file read as it is (filesrc ! capsfilter ! decoder) comes in a segment of
// bytes: taken as a stream that starts at time 0.
gboolean dec_sink_event(GstAudioDecoder *dec, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_BYTES) {
            GstSegment time;
            gst_segment_init(&time, GST_FORMAT_TIME);
            const guint32 seqnum = gst_event_get_seqnum(event);
            gst_event_unref(event);
            event = gst_event_new_segment(&time);
            gst_event_set_seqnum(event, seqnum);
        }
    }
    return reinterpret_cast<GstAudioDecoderClass *>(dec_parent_class)->sink_event(dec, event);
}

gboolean dec_start(GstAudioDecoder *dec) {
    auto *self = reinterpret_cast<ZvDec *>(dec);
    self->g726->reset();
    self->ima->reset();
    self->carried->clear();
    self->unfinished = 0;
    gst_audio_decoder_set_tolerance(dec, timestamp_tolerance);
    return TRUE;
}

gboolean dec_stop(GstAudioDecoder *dec) { return dec_start(dec); }

void dec_init(GTypeInstance *instance, gpointer) {
    auto *self = reinterpret_cast<ZvDec *>(instance);
    self->g726 = new std::unique_ptr<G726Decoder>();
    self->ima = new std::unique_ptr<ImaDecoder>();
    self->carried = new std::vector<int16_t>();
    gst_audio_decoder_set_needs_format(GST_AUDIO_DECODER(self), TRUE);
}

void dec_finalize(GObject *object) {
    auto *self = reinterpret_cast<ZvDec *>(object);
    delete self->g726;
    delete self->ima;
    delete self->carried;
    dec_parent_class->finalize(object);
}

// ---- properties and classes

void enc_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    auto *self = reinterpret_cast<ZvEnc *>(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_BITRATE: {
        const int bitrate = g_value_get_int(value);
        if (g726_code_bits(bitrate) != 0)
            self->bitrate = bitrate;
        else
            g_warning("zvg726enc: bitrate %d refused: 16000, 24000, 32000 or 40000", bitrate);
        break;
    }
    case PROP_BLOCK_ALIGN: {
        const int block_align = g_value_get_int(value);
        if (ima_block_align_valid(block_align))
            self->block_align = block_align;
        else
            g_warning("zvimaenc: block-align %d refused: 8 to 244 in steps of 4", block_align);
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void enc_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    auto *self = reinterpret_cast<ZvEnc *>(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_BITRATE: g_value_set_int(value, self->bitrate); break;
    case PROP_BLOCK_ALIGN: g_value_set_int(value, self->block_align); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

struct ElementText {
    const char *long_name;
    const char *klass;
    const char *description;
};

void add_templates(GstElementClass *element_class, const char *sink, const char *src) {
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(sink)));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(src)));
}

const ElementText g726_enc_text{
    "G.726 encoder (bit-exact)", "Codec/Encoder/Audio",
    "Encodes 8000 Hz mono audio into ITU-T G.726 at 16, 24, 32 or 40 kbit/s (property bitrate), codes packed "
    "MSB-first as GStreamer's G.726 elements carry them; the state runs on across buffers and across gaps in "
    "the input (so that a decoder downstream stays in step), a last block is filled with silence to a whole code"};
const ElementText ima_enc_text{
    "IMA ADPCM WAV block encoder", "Codec/Encoder/Audio",
    "Encodes 8000 Hz mono audio into IMA ADPCM WAV blocks (layout dvi) of block-align bytes; a last block is "
    "filled with silence"};
const ElementText g726_dec_text{
    "G.726 decoder (bit-exact)", "Codec/Decoder/Audio",
    "Decodes ITU-T G.726 at 16, 24, 32 or 40 kbit/s, codes packed MSB-first, from buffers of any size (whole "
    "80-sample blocks decoded, the rest carried to the next buffer); resets its state at a discontinuity"};
const ElementText ima_dec_text{
    "IMA ADPCM WAV block decoder", "Codec/Decoder/Audio",
    "Decodes IMA ADPCM WAV blocks (layout dvi, mono) of 8 to 244 bytes from buffers of any size; a block cut by "
    "a buffer boundary waits for the rest"};

void enc_class_init(gpointer klass, gpointer data) {
    auto *enc_class = static_cast<ZvEncClass *>(klass);
    auto *gobject_class = G_OBJECT_CLASS(klass);
    auto *element_class = GST_ELEMENT_CLASS(klass);
    auto *audio_class = GST_AUDIO_ENCODER_CLASS(klass);
    enc_parent_class = static_cast<GObjectClass *>(g_type_class_peek_parent(klass));
    enc_class->family = *static_cast<const Family *>(data);
    gobject_class->set_property = enc_set_property;
    gobject_class->get_property = enc_get_property;
    gobject_class->finalize = enc_finalize;
    audio_class->set_format = enc_set_format;
    audio_class->handle_frame = enc_handle_frame;
    audio_class->stop = enc_stop;
    const bool g726 = enc_class->family == Family::g726;
    const ElementText &text = g726 ? g726_enc_text : ima_enc_text;
    gst_element_class_set_static_metadata(element_class, text.long_name, text.klass, text.description,
                                          "zuvaVud developers");
    add_templates(element_class, ZV_RAW_CAPS, g726 ? ZV_G726_CAPS : ZV_IMA_CAPS);
    if (g726) {
        g_object_class_install_property(
            gobject_class, PROP_BITRATE,
            g_param_spec_int(
                "bitrate", "Bit rate",
                "16000, 24000, 32000 or 40000 bit/s; a change while running takes effect with new caps "
                "from the next buffer",
                16000, 40000, default_bitrate,
                static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    } else {
        g_object_class_install_property(
            gobject_class, PROP_BLOCK_ALIGN,
            g_param_spec_int(
                "block-align", "Block align",
                "Bytes per block: 8 to 244 in steps of 4 (2 * (block-align - 4) + 1 samples)", 8, 244,
                default_block_align,
                static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    }
}

void dec_class_init(gpointer klass, gpointer data) {
    auto *dec_class = static_cast<ZvDecClass *>(klass);
    auto *element_class = GST_ELEMENT_CLASS(klass);
    auto *audio_class = GST_AUDIO_DECODER_CLASS(klass);
    dec_parent_class = static_cast<GObjectClass *>(g_type_class_peek_parent(klass));
    dec_class->family = *static_cast<const Family *>(data);
    G_OBJECT_CLASS(klass)->finalize = dec_finalize;
    audio_class->start = dec_start;
    audio_class->stop = dec_stop;
    audio_class->set_format = dec_set_format;
    audio_class->handle_frame = dec_handle_frame;
    audio_class->flush = dec_flush;
    audio_class->sink_event = dec_sink_event;
    const bool g726 = dec_class->family == Family::g726;
    const ElementText &text = g726 ? g726_dec_text : ima_dec_text;
    gst_element_class_set_static_metadata(element_class, text.long_name, text.klass, text.description,
                                          "zuvaVud developers");
    add_templates(element_class, g726 ? ZV_G726_CAPS : ZV_IMA_CAPS, ZV_RAW_CAPS);
}

constexpr Family g726_family = Family::g726;
constexpr Family ima_family = Family::ima;

GType register_type(GType parent, const char *name, GClassInitFunc class_init, const Family &family, guint16 class_size,
                    guint16 instance_size, GInstanceInitFunc instance_init) {
    const GTypeInfo info{class_size, nullptr,       nullptr, class_init,    nullptr,
                         &family,    instance_size, 0,       instance_init, nullptr};
    return g_type_register_static(parent, name, &info, static_cast<GTypeFlags>(0));
}

}  // namespace

gboolean register_codec_elements(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(zv_codec_debug, "zuvavud", 0, "zuvaVud codec elements");
    const guint16 enc_class = sizeof(ZvEncClass), enc_size = sizeof(ZvEnc);
    const guint16 dec_class = sizeof(ZvDecClass), dec_size = sizeof(ZvDec);
    const GType g726_enc =
        register_type(GST_TYPE_AUDIO_ENCODER, "ZvG726Enc", enc_class_init, g726_family, enc_class, enc_size, enc_init);
    const GType ima_enc =
        register_type(GST_TYPE_AUDIO_ENCODER, "ZvImaEnc", enc_class_init, ima_family, enc_class, enc_size, enc_init);
    const GType g726_dec =
        register_type(GST_TYPE_AUDIO_DECODER, "ZvG726Dec", dec_class_init, g726_family, dec_class, dec_size, dec_init);
    const GType ima_dec =
        register_type(GST_TYPE_AUDIO_DECODER, "ZvImaDec", dec_class_init, ima_family, dec_class, dec_size, dec_init);
    return gst_element_register(plugin, "zvg726enc", GST_RANK_MARGINAL, g726_enc) &&
           gst_element_register(plugin, "zvimaenc", GST_RANK_MARGINAL, ima_enc) &&
           gst_element_register(plugin, "zvg726dec", GST_RANK_MARGINAL, g726_dec) &&
           gst_element_register(plugin, "zvimadec", GST_RANK_MARGINAL, ima_dec);
}

}  // namespace zv::gst
