#pragma once
// Everything the ENEX library offers: the patient-title classifier, the two
// streaming ENEX readers and the ENML-to-Markdown converter.

#include "velmora/enex/byte_source.hpp"
#include "velmora/enex/enml.hpp"
#include "velmora/enex/mime.hpp"
#include "velmora/enex/patient.hpp"
#include "velmora/enex/reader.hpp"
#include "velmora/common/unicode.hpp"
