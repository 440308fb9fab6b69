// The resource access core: DAT databases, namespaces, sources and the layered resolver.
#pragma once

#include "kestrine_dat/archive.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/error.hpp"
#include "kestrine_dat/packing/pack.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_dat/utils.hpp"
