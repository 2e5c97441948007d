#pragma once
// The image library: image kinds and colour models, limits, format
// detection, reading and writing.
#include <rastra/color.hpp>
#include <rastra/decompression_guard.hpp>
#include <rastra/errors.hpp>
#include <rastra/geometry.hpp>
#include <rastra/image.hpp>
#include <rastra/registry.hpp>
#include <rastra/stream.hpp>
