// kinematics: the motion-kinematics file of every motion table the sources hold.
#include <fmt/format.h>

#include "command.hpp"
#include "kestrine_dat/file_type/motion_kinematics.hpp"
#include "output.hpp"
#include "sources.hpp"

namespace kestrine_cli {

using namespace kestrine_dat;

namespace {

// Runs in a fixed order: settle the output, open the sources, collect the tables through the
// resolver, pack the result in memory, write it. Nothing is written until packing has succeeded.
KESTRINE_REGISTER(register_command(Command{
    "kinematics",
    "Builds a motion-kinematics file (KTOM) from every motion table the sources hold: per table its cycles "
    "with velocity or omega; setup defaults left empty",
    95, [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto out = std::make_shared<std::string>();
      sub.add_option("SOURCE", *sources, "DAT databases and KSA archives, first source first")->required();
      sub.add_option("-o,--output", *out,
                     "kinematics file to write (replaced only once complete; a directory receives kinematics.ktom; "
                     "- for standard output)")
          ->required();
      auto force = std::make_shared<bool>(false);
      sub.add_flag("--force", *force, "replace an existing file whose bytes differ");
      return [=]() -> int {
        const OutputSpec spec{"kinematics",
                              {},
                              "motion-kinematics file",
                              "kinematics.ktom"};
        // Comes before the sources are opened, so a refused output costs no reading.
        auto target = resolve_output(*out, spec, *sources);
        if (!target) return target.error();
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        MotionKinematicsBuilder builder;
        // The builder gets the resolver, not each source in turn, so it works on the combined view
        // of the sources.
        if (auto r = builder.add_source(*srcs->resolver); !r) return fail(r.error());
        // The count is taken now because finish() consumes the builder in the next statement.
        const auto count = builder.table_count();
        auto bytes = kestrine_common::bin::pack(std::move(builder).finish());
        if (!bytes) return fail(DatError(std::move(bytes.error())));
        // A failed write returns its own exit status, so the status line below appears only for a
        // file that was written.
        if (auto r = write_output(*target, *bytes, *force); r != EXIT_OK) return r;
        status("{}: {} motion table{}, {} bytes", target->label(), count, count == 1 ? "" : "s",
                   bytes->size());
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
