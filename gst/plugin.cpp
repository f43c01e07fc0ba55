// The zuvavud GStreamer plugin: bit-exact G.726 and IMA ADPCM over
// libhi_voice.so, and G.726 in RTP with RFC 3551's packing at every rate.
#include "elements.h"

namespace {

gboolean plugin_init(GstPlugin *plugin) {
    return zv::gst::register_codec_elements(plugin) && zv::gst::register_rtp_elements(plugin);
}

}  // namespace

#define PACKAGE "zuvaVud"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zuvavud,
                  "Bit-exact G.726 and IMA ADPCM, and G.726 in RTP as RFC 3551 packs it", plugin_init, ZV_VERSION,
                  "unknown", "zuvaVud", "zuvaVud source tree")
