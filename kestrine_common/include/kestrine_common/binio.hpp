// The shared record reader and writer, every role at once: the cursor and writer
// (bin_cursor.hpp), text (bin_text.hpp), record hooks (bin_hooks.hpp), the record engine
// (bin_record.hpp), codecs (bin_codecs.hpp), counts (bin_counts.hpp) and the field forms
// (bin_fields.hpp, which says how to add a record). Include only the roles a file uses.
#pragma once

#include "kestrine_common/bin_codecs.hpp"
#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/bin_cursor.hpp"
#include "kestrine_common/bin_fields.hpp"
#include "kestrine_common/bin_hooks.hpp"
#include "kestrine_common/bin_record.hpp"
#include "kestrine_common/bin_text.hpp"
