// The element types of the zuvavud GStreamer plugin, registered by plugin.cpp.
#pragma once

#include <gst/gst.h>

namespace zv::gst {

// zvg726enc, zvg726dec, zvimaenc, zvimadec
gboolean register_codec_elements(GstPlugin *plugin);
// zvrtpg726pay, zvrtpg726depay
gboolean register_rtp_elements(GstPlugin *plugin);

}  // namespace zv::gst
