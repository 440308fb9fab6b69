// parse, repack, dump and export: one record at a time.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <variant>

#include "command.hpp"
#include "json.hpp"
#include "listing.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "selection.hpp"
#include "sources.hpp"
#include "image_in.hpp"
#include "kestrine_dat/file_type/palette.hpp"
#include "kestrine_dat/file_type/texture.hpp"
#include "kestrine_dat/file_type/wave.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/derived/texture_encode.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// A line saying what failed, then the usual error line.
int fail_in(const std::string& context, const DatError& e) {
  // Flushes what was already printed so that it comes before the error text, then lets fail print
  // the error and choose the exit status.
  std::fflush(stdout);
  fmt::print(stderr, "{}\n", context);
  return fail(e);
}

// The notes on bytes read as a named kind (leftover bytes, an id of another kind): warnings on
// standard error, or with --strict the error: the exit status when the command must stop.
std::optional<int> check_named(const KindInfo& k, std::span<const std::uint8_t> bytes, bool strict, std::string_view ns = {},
                 std::optional<std::uint32_t> id = std::nullopt) {
  // An empty return means go on; a value is the exit status the caller must return at once. The
  // namespace and id are optional because bytes read from a file have neither.
  auto notes = kestrine_dat::check_named_parse(*k.lib, bytes, strict, ns, id);
  if (!notes) {
    // An Other error carries a ready message and is printed as it is. The remaining kinds of error
    // go through fail, which takes the whole DatError.
    const auto* refused = notes.error().get<DatError::Other>();
    return refused != nullptr ? fail_text(refused->message) : fail(notes.error());
  }
  for (const auto& n : *notes) fmt::print(stderr, "warning: {}; --strict makes this an error\n", n);
  return std::nullopt;
}

// Parses bytes with no source or id behind them, so the kind has to be named. Kinds that need a
// property catalogue take a separate path from the rest.
KESTRINE_REGISTER(register_command(Command{
    "parse", "Parses one record from FILE (- for standard input) and prints it as JSON", 60, [](CLI::App& sub) {
      auto kind = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      sub.add_option("--as", *kind, "the record's kind")->required()->check(kind_validator());
      sub.add_option("FILE", *file, "input file, - for standard input")->required();
      auto master = std::make_shared<std::optional<std::string>>();
      sub.add_option("--master", *master,
                     "state_desc: the property catalogue, a JSON object of decimal keys to type names");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict, "bytes left after the record are an error, not a warning");
      return [=]() -> int {
        // The pointer is used without a null test, which relies on kind_validator having accepted
        // the name while the options were parsed.
        const auto* k = find_kind_any(*kind);
        // Tested before the input is read, so a misplaced --master does not wait for standard
        // input.
        if (*master && !k->to_json_with_master) return usage(fmt::format("--master does not apply to kind '{}'", k->name));
        auto bytes = read_input(*file);
        if (!bytes) return fail(bytes.error());
        // The check for leftover bytes and the like is skipped for kinds parsed with a catalogue,
        // so --strict changes nothing for them.
        if (!k->to_json_with_master) {
          if (auto stop = check_named(*k, *bytes, *strict)) return *stop;
        }
        if (k->to_json_with_master) {
          // Without a catalogue only states without properties parse.
          auto m = *master ? master_from_json_file(**master) : Result<MasterProperty>(MasterProperty{});
          if (!m) return fail(m.error());
          auto j = k->to_json_with_master(*bytes, *m);
          if (!j) return fail(j.error());
          print_json(*j);
          return EXIT_OK;
        }
        auto j = k->to_json(*bytes);
        if (!j) return fail(j.error());
        print_json(*j);
        return EXIT_OK;
      };
    }}));

// Where repack writes: -o as every command takes it (standard output by default, not a
// terminal unless -o - says so); a directory receives XXXXXXXX.bin when the record's id is known.
int write_record(std::span<const std::uint8_t> bytes, const std::string& out, bool force,
                 const std::vector<std::string>& inputs, std::optional<std::uint32_t> id = std::nullopt) {
  // Without an id the default name stays empty, as there is nothing to name a file in a directory
  // after.
  const OutputSpec spec{"repack",
                        {},
                        "record",
                        id ? fmt::format("{:08X}.bin", *id) : std::string()};
  auto target = resolve_output(out, spec, inputs);
  if (!target) return target.error();
  return write_output(*target, bytes, force);
}

// The record --like names: the sources, then its id.
struct Like {
  // Shared ownership keeps the resolver usable after fetch_like has returned, which
  // texture_from_png needs to fetch the palette.
  std::shared_ptr<const ResourceSource> sources;
  std::string ns;
  std::uint32_t id = 0;
  // The record as it came from the lookup, not yet parsed; the texture path unpacks it, and the
  // wave path does not look at it.
  Bytes bytes;
};
// Returns either the record or an exit status. In the second case the message has already been
// printed, so callers return the number and say nothing more.
std::variant<Like, int> fetch_like(const std::vector<std::string>& args) {
  auto id = parse_id(args.back());
  if (!id) return usage(fmt::format("--like '{}': the last value is the id; an id is {}", args.back(), ID_FORMS));
  // Everything before the last value is a source. The --like option asks for at least two values,
  // so this list is not empty.
  auto srcs = open_sources(std::vector<std::string>(args.begin(), args.end() - 1));
  if (!srcs) return fail(srcs.error());
  // --like has no namespace option of its own, so the namespace is settled without one, from the
  // id and the sources.
  const auto space = srcs->namespace_of(std::nullopt, *id);
  auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
  if (!bytes) return fail_not_found(*srcs, space, *id, bytes.error());
  return Like{srcs->resolver, space, *id, std::move(*bytes)};
}

// A texture from a PNG: pixels from the image, the rest from --like (or --id).
int texture_from_png(std::span<const std::uint8_t> png, const std::string& file, const std::optional<std::string>& fmt_name,
                     const std::vector<std::string>& like_args, const std::optional<std::uint32_t>& id,
                     const std::string& out, bool force, std::vector<std::string> inputs) {
  auto image = read_png_rgba(png);
  // The message is read from DatError::Other without a null test, so read_png_rgba has to report
  // its failures in that form. The same holds for build_texture below.
  if (!image) return fail_text(fmt::format("{}: {}", file, image.error().get<DatError::Other>()->message));
  Texture like;
  std::optional<Like> from;
  // With --like, the old texture supplies every field that the image does not. With --id alone,
  // the fields other than the id keep the defaults of a new Texture.
  if (!like_args.empty()) {
    auto got = fetch_like(like_args);
    if (auto* code = std::get_if<int>(&got)) return *code;
    from = std::move(std::get<Like>(got));
    auto t = Texture::unpack(from->bytes);
    if (!t) return fail_in(fmt::format("--like: {} 0x{:08X} is no texture", from->ns, from->id), t.error());
    like = std::move(*t);
    // The sources of --like are read by this command too, so they join the inputs that the output
    // is resolved against.
    for (const auto& a : like_args) inputs.push_back(a);
  } else if (id) {
    like.id = *id;
  } else {
    return usage("a texture needs its id and fields: give --like SOURCE... ID (the texture it replaces) or --id ID");
  }
  // An explicit id wins over the one from --like: with --like cell.dat 0x06000001 and --id
  // 0x06000002 the new record has the second id and the other fields of the first.
  if (id) like.id = *id;
  // Stands when neither --format nor --like says otherwise.
  SurfacePixelFormat format = SurfacePixelFormat::A8R8G8B8;
  if (fmt_name) {
    auto upper = [](std::string t) {
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold.
      for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return t;
    };
    bool known = false;
    for (const auto f : {SurfacePixelFormat::A8R8G8B8, SurfacePixelFormat::R8G8B8, SurfacePixelFormat::P8,
                         SurfacePixelFormat::Dxt1, SurfacePixelFormat::Dxt3, SurfacePixelFormat::Dxt5}) {
      // Both sides are put in upper case, so dxt1 and DXT1 are the same to the user, however
      // to_string spells it.
      if (upper(to_string(f)) == upper(*fmt_name)) {
        format = f;
        known = true;
      }
    }
    if (!known) {
      return usage(fmt::format("--format {}: the formats are A8R8G8B8, R8G8B8, P8, DXT1, DXT3 and DXT5", *fmt_name));
    }
  } else if (from) {
    format = like.format();
    // A format taken over from the old texture may be one that can be read but not built, so it is
    // tested here. A format named with --format has already been limited to the six in the list.
    if (!can_encode(format)) {
      return usage(fmt::format("--like texture 0x{:08X} is {}, which textures are not built in; give --format "
                               "(A8R8G8B8, R8G8B8, P8, DXT1, DXT3 or DXT5)",
                               like.id, to_string(format)));
    }
  }
  std::optional<Palette> palette;
  if (format == SurfacePixelFormat::P8) {
    // P8 pixels are indexes into a palette, and only the --like texture can say which one. So P8
    // with --id alone is refused, and so is a --like texture without a palette id.
    if (!from || !like.default_palette_id) {
      return usage("--format P8 takes the palette of the texture it replaces: give --like SOURCE... ID of a "
                   "palettised texture");
    }
    // The palette is looked up through the --like sources and in that texture's namespace, not in
    // the input file.
    auto bytes = from->sources->get_file_by_key(ResourceKey{from->ns, *like.default_palette_id});
    if (!bytes) return fail_in(fmt::format("the palette 0x{:08X} of --like", *like.default_palette_id), bytes.error());
    auto p = kestrine_common::bin::unpack<Palette>(*bytes);
    // Found but not readable as a palette gets the same context line as not found; the error after
    // it tells the two apart.
    if (!p) return fail_in(fmt::format("the palette 0x{:08X} of --like", *like.default_palette_id), DatError(std::move(p.error())));
    palette = std::move(*p);
  }
  // The palette pointer is null for every format but P8.
  auto texture = build_texture(image->width, image->height, image->rgba, format, like, palette ? &*palette : nullptr);
  if (!texture) return fail_text(fmt::format("{}: {}", file, texture.error().get<DatError::Other>()->message));
  auto bytes = kestrine_common::bin::pack(*texture);
  if (!bytes) return fail(DatError(std::move(bytes.error())));
  // The id is passed on so that a directory given as -o receives the file under the record's own
  // number.
  return write_record(*bytes, out, force, inputs, like.id);
}

// Builds a wave record from a WAV file. Of the --like record only the id is used, though it must
// exist in the sources; the sound comes from the input.
int wave_from_wav(std::span<const std::uint8_t> riff, const std::string& file, const std::vector<std::string>& like_args,
                  const std::optional<std::uint32_t>& id, const std::string& out, bool force,
                  std::vector<std::string> inputs) {
  std::uint32_t wave_id = 0;
  if (!like_args.empty()) {
    auto got = fetch_like(like_args);
    if (auto* code = std::get_if<int>(&got)) return *code;
    wave_id = std::get<Like>(got).id;
    for (const auto& a : like_args) inputs.push_back(a);
  } else if (!id) {
    return usage("a wave needs its id: give --id ID (or --like SOURCE... ID, the wave it replaces)");
  }
  // Takes the id when there is no --like and overrides the one from --like when both are given.
  if (id) wave_id = *id;
  auto wave = Wave::from_riff_wav(riff, wave_id);
  if (!wave) return fail_text(fmt::format("{}: {}", file, wave.error().get<DatError::Other>()->message));
  auto bytes = kestrine_common::bin::pack(*wave);
  if (!bytes) return fail(DatError(std::move(bytes.error())));
  return write_record(*bytes, out, force, inputs, wave_id);
}

// Looks at the first 12 bytes: RIFF, four bytes of size that are not compared, then WAVE. The
// length is tested first so that the comparisons stay inside shorter input.
bool is_riff_wave(std::span<const std::uint8_t> b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0;
}

// Decides from the kind and the content together how to read the input: PNG or WAV first, then
// JSON, and record bytes for whatever is left. The order matters because the last form accepts any
// bytes.
KESTRINE_REGISTER(register_command(Command{
    "repack",
    "Reads INPUT (the record's bytes, the JSON dump prints, a PNG for a texture or a WAV for a wave), prunes it "
    "when asked, and writes the record's bytes",
    70,
    [](CLI::App& sub) {
      auto kind = std::make_shared<std::string>();
      auto file = std::make_shared<std::string>();
      auto prune = std::make_shared<bool>(false);
      auto out = std::make_shared<std::string>();
      auto force = std::make_shared<bool>(false);
      auto format = std::make_shared<std::optional<std::string>>();
      auto like = std::make_shared<std::vector<std::string>>();
      auto id_text = std::make_shared<std::optional<std::string>>();
      sub.add_option("--as", *kind, "the record's kind")->required()->check(kind_validator());
      sub.add_option("INPUT", *file, "input file (record bytes, dump's JSON, PNG or WAV), - for standard input")
          ->required();
      sub.add_flag("--prune", *prune, "store the pruned form");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict, "bytes left after the record are an error, not a warning");
      sub.add_option("-o,--output", *out, "the file to write (- for standard output, the default)");
      sub.add_flag("--force", *force, "replace an existing output whose bytes differ");
      sub.add_option("--format", *format, "a texture from a PNG: A8R8G8B8, R8G8B8, P8, DXT1, DXT3 or DXT5 "
                                          "(default: the --like texture's, else A8R8G8B8)");
      sub.add_option("--like", *like,
                     "a texture from a PNG or a wave from a WAV: the record it replaces, as SOURCE... ID (after INPUT); "
                     "its id and other fields are kept")
          ->expected(2, -1);
      sub.add_option("--id", *id_text, "a texture from a PNG or a wave from a WAV: the record's id");
      return [=]() -> int {
        const auto* k = find_kind_any(*kind);
        // Refused before the input is read; a kind without a repack function carries its own
        // reason text.
        if (!k->repack) {
          return usage(fmt::format("kind '{}' cannot be written back: {}", k->name, k->lib->read_only));
        }
        std::optional<std::uint32_t> id;
        if (*id_text) {
          id = parse_id(**id_text);
          if (!id) return usage(fmt::format("--id '{}' is not an id; an id is {}", **id_text, ID_FORMS));
        }
        auto bytes = read_input(*file);
        if (!bytes) return fail(bytes.error());
        std::vector<std::string> inputs;
        // Standard input is not a file the output could overwrite, so it is not listed among the
        // inputs.
        if (*file != "-") inputs.push_back(*file);
        // Kind and content must agree: a PNG given with --as wave is not media here and is treated
        // as a record's bytes.
        const bool media = (k->name == "texture" && is_png(*bytes)) || (k->name == "wave" && is_riff_wave(*bytes));
        // These options have no effect on a record that already holds its own fields, so they are
        // refused rather than ignored.
        if (!media && (*format || !like->empty() || id)) {
          return usage("--format, --like and --id are for a texture from a PNG or a wave from a WAV");
        }
        if (media && *prune) return usage("--prune is for records, not images or sounds");
        if (k->name == "texture" && is_png(*bytes)) {
          return texture_from_png(*bytes, *file, *format, *like, id, *out, *force, inputs);
        }
        if (k->name == "wave" && is_riff_wave(*bytes)) return wave_from_wav(*bytes, *file, *like, id, *out, *force, inputs);
        // The JSON `dump` prints (an object), or the record's bytes.
        const auto first = std::find_if(bytes->begin(), bytes->end(), [](std::uint8_t c) { return !std::isspace(c); });
        if (first != bytes->end() && *first == '{') {
          // Parsed with exceptions off: a binary record may happen to start with the byte 0x7B,
          // which is an opening brace. Such input comes back as discarded and falls through to the
          // record path below.
          const auto j = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
          if (!j.is_discarded()) {
            auto packed = k->from_json(j, *prune);
            // Once the text is valid JSON there is no second try as record bytes; a failure here
            // is final.
            if (!packed) {
              return fail_in(fmt::format("{}: the JSON does not make a {} record", *file, k->name), packed.error());
            }
            std::uint32_t record_id = 0;
            // The id serves only to name a file in a directory. A missing, negative, textual or
            // too large id, such as 4294967296, leaves the record without a default name but does
            // not stop the write.
            const bool has_id = j.is_object() && j.contains("id") && j["id"].is_number_unsigned() &&
                                j["id"].get<std::uint64_t>() <= 0xFFFFFFFFu;
            if (has_id) record_id = j["id"].get<std::uint32_t>();
            return write_record(*packed, *out, *force, inputs,
                                has_id ? std::optional<std::uint32_t>(record_id) : std::nullopt);
          }
        }
        if (auto stop = check_named(*k, *bytes, *strict)) return *stop;
        // Parses and writes the record anew, pruned if asked, instead of copying the input bytes.
        auto packed = k->repack(*bytes, *prune);
        if (!packed) return fail(packed.error());
        // No id is passed because plain record bytes are not searched for one, so there is no
        // default name for a directory.
        return write_record(*packed, *out, *force, inputs);
      };
    }}));

// Like parse, but the bytes come from a lookup, so the kind can be worked out from the namespace
// and id.
KESTRINE_REGISTER(register_command(Command{
    "dump", "Fetches the entry and prints it as JSON", 80, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto kind = std::make_shared<std::optional<std::string>>();
      sub.add_option("SOURCE... ID", *args, "sources, then the file id")->required()->expected(2, -1);
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      sub.add_option("--as", *kind, "the record's KIND (default: from the id)")->check(kind_validator());
      auto master = std::make_shared<std::optional<std::string>>();
      sub.add_option("--master", *master,
                     "state_desc: the property catalogue, a JSON object of decimal keys to type names "
                     "(default: the catalogue the sources hold)");
      auto strict = std::make_shared<bool>(false);
      sub.add_flag("--strict", *strict,
                   "bytes left after the record, or an id of another kind than --as, are an error");
      return [=]() -> int {
        auto id = parse_id(args->back());
        if (!id) return usage(fmt::format("'{}' is not an id; an id is {}", args->back(), ID_FORMS));
        auto srcs = open_sources(std::vector<std::string>(args->begin(), args->end() - 1));
        if (!srcs) return fail(srcs.error());
        const auto space = srcs->namespace_of(*ns, *id);
        auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
        if (!bytes) return fail_not_found(*srcs, space, *id, bytes.error());
        // --as wins over the id. Only the lookup by id is expected to come back null, when no kind
        // belongs to that id.
        const KindInfo* k = *kind ? find_kind_any(**kind) : kind_for_id(space, *id);
        if (!k) {
          return fail_text(fmt::format("{} 0x{:08X}: no kind of this build parses it by its id; name one with --as "
                                       "KIND ('kestrine help dump' lists them), or use cat for its bytes",
                                       space, *id));
        }
        if (*master && !k->to_json_with_master) {
          return usage(fmt::format("--master does not apply to kind '{}'", k->name));
        }
        if (!k->to_json_with_master) {
          // The namespace and id go along here, unlike in parse, so an id that belongs to another
          // kind than --as can be noted.
          if (auto stop = check_named(*k, *bytes, *strict, space, *id)) return *stop;
        }
        if (k->to_json_with_master) {
          // Without --master the catalogue is taken from the sources, where parse has none and
          // starts from an empty one.
          auto m = *master ? master_from_json_file(**master) : master_from_sources(*srcs->resolver);
          if (!m) return fail(m.error());
          auto j = k->to_json_with_master(*bytes, *m);
          // The context line names the entry and the kind tried, which helps when --as was the
          // wrong choice.
          if (!j) return fail_in(fmt::format("{} 0x{:08X} does not parse as {}", space, *id, k->name), j.error());
          print_json(*j);
          return EXIT_OK;
        }
        auto j = k->to_json(*bytes);
        if (!j) return fail_in(fmt::format("{} 0x{:08X} does not parse as {}", space, *id, k->name), j.error());
        print_json(*j);
        return EXIT_OK;
      };
    }}));

// Runs an exporter into a temporary file that replaces `out` once complete, unless `out` holds
// other bytes and `force` is not given; the status line names `out`.
Result<std::string> export_to(const Exporter& ex, const ExportContext& ctx, std::span<const std::uint8_t> bytes,
                              const std::filesystem::path& out, bool force) {
  // Every early return below comes before commit, so the existing file at out stays as it was when
  // the export fails or is refused.
  TempOutput tmp(out);
  auto what = ex.run(ctx, bytes, tmp.path());
  if (!what) return what;
  if (!force) {
    // Has to come after the exporter has run, because the finished temporary file is what the
    // existing one is compared with, and before commit, which replaces it.
    if (auto refused = refuse_replacing(out, tmp.path())) return std::unexpected(DatError(DatError::Other{*refused}));
  }
  if (auto r = tmp.commit(); !r) return std::unexpected(r.error());
  std::string text = *what;
  // The exporter only knew the temporary path, so its message names that one; each occurrence is
  // swapped for the real path. The search restarts from the beginning each time, so it ends only
  // if out does not itself contain the temporary path.
  for (auto at = text.find(tmp.path().string()); at != std::string::npos; at = text.find(tmp.path().string())) {
    text.replace(at, tmp.path().string().size(), out.string());
  }
  return text;
}

// Takes two routes: one id goes to a single file or standard output, while several ids, a range or
// --type go to a directory and are exported in parallel.
KESTRINE_REGISTER(register_command(Command{
    "export",
    "Converts entries to standard files (texture to PNG, wave to WAV, graphics object and setup model to glTF "
    ".glb or .gltf): one ID to OUT (- for standard output), or "
    "ids, ranges or --type into the directory OUT",
    90, [](CLI::App& sub) {
      auto args = std::make_shared<std::vector<std::string>>();
      auto ns = std::make_shared<std::optional<std::string>>();
      auto out = std::make_shared<std::string>();
      auto type = std::make_shared<std::optional<std::string>>();
      auto jobs = std::make_shared<unsigned>(default_jobs());
      sub.add_option("SOURCE... [ID...]", *args,
                     "sources, then an id, or ids, ranges (0x06000000-0x06FFFFFF) and comma lists")
          ->required();
      sub.add_option("--namespace", *ns, "namespace of the lookup");
      sub.add_option("-o,--output", *out,
                     "for one ID the file (its extension chooses .png, .wav, .glb or .gltf; - for standard output; a "
                     "directory receives XXXXXXXX.png, .wav or .glb); for several, the directory")
          ->required();
      sub.add_option("--type", *type, "every entry of this content TYPE or record KIND (Texture, wave)")
          ->check(type_validator());
      add_jobs_option(sub, *jobs);
      auto force = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace existing files whose bytes differ from the export");
      return [=]() -> int {
        // Works on a copy because split_id_args takes the ids off it, leaving only the sources.
        auto sources = *args;
        const auto ids = split_id_args(sources);
        if (ids.reversed) return usage(*ids.reversed);
        if (ids.empty() && !*type) {
          return usage(fmt::format("export needs an ID, ids or a range after the sources, or --type TYPE; an id is {}",
                                   ID_FORMS));
        }
        if (sources.empty()) return usage("export needs at least one SOURCE before the ids");
        // Compared before the sources are opened, so an output that is also an input is refused
        // early. Standard output cannot clash with a file.
        if (*out != "-") {
          if (auto clash = output_is_input(*out, sources)) return fail_text(*clash);
        }
        auto srcs = open_sources(sources);
        if (!srcs) return fail(srcs.error());
        // Used for the route with several entries, which has one namespace for the whole
        // selection. The route for one id works out its own from that id.
        const auto space = srcs->default_namespace(*ns);

        // A single id together with --type takes the other route, where both act as filters and
        // the output is a directory.
        if (auto id = ids.single(); id && !*type) {
          const auto space = srcs->namespace_of(*ns, *id);
          auto bytes = srcs->resolver->get_file_by_key(ResourceKey{space, *id});
          if (!bytes) return fail_not_found(*srcs, space, *id, bytes.error());
          // The converter is chosen from the namespace and id alone, not from the bytes.
          const Exporter* ex = exporter_for_id(space, *id);
          if (!ex) {
            return fail_text(fmt::format("{} 0x{:08X}: no export for this entry ({}); export converts textures to PNG, "
                                         "waves to WAV, and graphics objects and setup models to glTF, and cat "
                                         "writes any entry's bytes",
                                         space, *id, type_name_for(space, *id).value_or("no content type")));
          }
          const OutputSpec spec{"export",
                                ex->formats(),
                                ex->what,
                                fmt::format("{:08X}.{}", *id, ex->name)};
          auto target = resolve_output(*out, spec, sources);
          if (!target) return target.error();
          // The exporter writes to a temporary path, so the final path is passed separately; it is
          // empty when the output is standard output.
          const ExportContext ctx{*srcs->resolver, space, *id, target->to_stdout ? "" : target->path};
          std::string said;
          const int written = write_output_with(
              *target, *force,
              [&](const std::filesystem::path& temp) -> Result<std::string> {
                auto what = ex->run(ctx, *bytes, temp);
                if (!what) {
                  // Names the entry first, since the error reported after it need not say which
                  // one failed.
                  fmt::print(stderr, "{} 0x{:08X} could not be exported\n", space, *id);
                }
                return what;
              },
              &said);
          if (written != EXIT_OK) return written;
          // The exporter's message is kept in said and shown only once the output is really in
          // place.
          status("{}", said);
          return EXIT_OK;
        }

        // Several entries into a directory.
        if (auto dir = prepare_output_directory(*out, "export",
                                                "-o - takes one ID; several entries are exported into a directory "
                                                "given with -o DIR",
                                                false);
            !dir) {
          return dir.error();
        }
        const auto filter = *type ? find_type_filter(**type) : std::nullopt;
        auto entries = selected_entries(*srcs, space, filter, ids);
        // Counted before the entries without an exporter are dropped, so that a selection matching
        // nothing and one matching only entries that cannot be converted get different messages.
        const auto selected = entries.size();
        std::erase_if(entries, [&](const ResourceEntry& e) { return exporter_for_id(e.ns, e.metadata.file_id) == nullptr; });
        if (entries.empty()) {
          if (selected == 0) {
            return fail_text(fmt::format("nothing matched: no entry of {} matches the selection; `kestrine ls` lists "
                                         "what the sources hold",
                                         space));
          }
          return fail_text(fmt::format("none of the {} selected entries of {} can be exported; export converts "
                                       "textures (Texture) to PNG, waves (Audio) to WAV, and graphics objects (Model) and setup models "
                                       "(Setup) to glTF",
                                       selected, space));
        }
        // The earlier call checked the directory with false as its last argument. This one passes
        // true and comes only when there is something to export, so an empty selection does not
        // get this far.
        if (auto dir = prepare_output_directory(*out, "export", "", true); !dir) return dir.error();
        std::uint64_t total_bytes = 0;
        for (const auto& e : entries) total_bytes += e.metadata.size;
        Progress progress("export", entries.size(), total_bytes);
        auto failures = parallel_for<std::string>(
            entries.size(), *jobs, &progress,
            [&](std::size_t i) -> std::optional<std::string> {
              const auto& e = entries[i];
              const Exporter* ex = exporter_for_id(e.ns, e.metadata.file_id);
              // Each job fetches its own bytes, so only the entries being worked on are in memory,
              // not the whole selection.
              auto bytes = srcs->resolver->get_file_by_key(ResourceKey{e.ns, e.metadata.file_id});
              if (!bytes) return error_text(bytes.error());
              // The id alone is enough for a name because the selection is limited to one
              // namespace. The exporter is not null here, as entries without one were removed
              // above.
              const auto path = std::filesystem::path(*out) / fmt::format("{:08X}.{}", e.metadata.file_id, ex->name);
              auto what = export_to(*ex, ExportContext{*srcs->resolver, e.ns, e.metadata.file_id}, *bytes, path, *force);
              if (!what) return error_text(what.error());
              progress.add_bytes(bytes->size());
              progress.note(*what);
              // An empty result means success; a string is the reason this entry failed and is
              // collected with its index.
              return std::nullopt;
            },
            true);
        // Printed after the parallel run has returned, so the lines do not mix with those of the
        // workers.
        for (const auto& [i, why] : failures) {
          fmt::print(stderr, "{} 0x{:08X}: {}\n", entries[i].ns, entries[i].metadata.file_id, why);
        }
        // Entries that succeeded stay in the directory, but a single failure fails the command:
        // two bad entries of 40 read "2 of 40 entries could not be exported".
        if (!failures.empty()) {
          return fail_text(fmt::format("{}: {} of {} entries could not be exported", *out, failures.size(),
                                       entries.size()));
        }
        status("exported {} entries to {}", entries.size(), *out);
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
