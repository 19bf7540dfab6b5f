// The generator refuses schemas it cannot serve, with a message naming the element at fault.
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "test_support.h"

namespace {

using commons::testing::TempDir;
using wire::test::run;
using wire::test::write_file;

// One schema the generator must refuse. The error is matched as a substring of protoc's error
// output, so a row may give the whole message or just the part that tells its cause.
struct Rejected {
    const char* schema;  // after the syntax, package and options import
    const char* error;
};

// Where a row names the element at fault, the name is written in full with the package first:
// field e of message M is t.M.e. Rows without such a prefix check the cause alone. In the row with
// a_b and AB, both members come out with the variant name AB, which is why they collide.
const Rejected kRejected[] = {
    {"enum E { A = 0; } message M { required E e = 1; }", "t.M.e: enum-typed fields are not supported"},
    {"message M { repeated int32 v = 1 [packed = true]; }", "t.M.v: repeated fields are written unpacked"},
    {"message M { message Inner {} }", "t.M.Inner: nested messages are not supported"},
    {"message A { required B b = 1; } message B { required A a = 1; }",
     "contains itself through required fields or map values"},
    {"message A { map<int32, A> m = 1; }", "t.A.m: the message contains itself"},
    {"message M { required string s = 1 [(wire.field).values = \"E\"]; } enum E { A = 0; }",
     "t.M.s: (wire.field).values needs an int32 field"},
    {"message M { required int32 n = 1 [(wire.field).values = \"Missing\"]; }",
     "t.M.n: (wire.field).values names no known enum: \"Missing\""},
    {"message M { optional int32 n = 1 [default = 3]; }",
     "t.M.n: a default value is only meaningful on a required field"},
    {"message M { required float f = 1; }", "t.M.f: type float is not supported"},
    {"message M { optional group G = 1 {} }", "groups are not supported"},
    {"message M { oneof u { int32 Unset = 1; } }", "t.M.Unset: \"Unset\" is the name of a union's empty state"},
    {"message M { oneof m { int32 a = 1; } }", "a member may not be named like its message: M"},
    {"message M { oneof u { int32 a_b = 1; int32 AB = 2; } }", "two members of the union have the variant name AB"},
    {"message M { required int32 v = 1; extensions 100 to 200; } extend M { optional int32 x = 100; }",
     "extensions are not supported"},
    {"message M { required string s = 1 [(wire.field).mask = true, (wire.field).mask_json_secrets = true]; }",
     "t.M.s: choose one of (wire.field).mask, mask_when and mask_json_secrets"},
    {"message M { required int32 n = 1 [(wire.field).mask_json_secrets = true]; }",
     "t.M.n: (wire.field).mask_json_secrets needs a string field"},
    {"message M { required string s = 1 [(wire.field).mask_when = { field: \"k\" values: 1 }]; }",
     "t.M.s: (wire.field).mask_when names no other field of the message: \"k\""},
    {"message M { required int32 s = 1 [(wire.field).mask_when = { field: \"s\" values: 1 }]; }",
     "t.M.s: (wire.field).mask_when names no other field of the message: \"s\""},
    {"message M { repeated int32 k = 1; required string s = 2 [(wire.field).mask_when = { field: \"k\" values: 1 }]; }",
     "t.M.s: (wire.field).mask_when needs a singular int32 field outside a union: k"},
    {"message M { required string k = 1; required string s = 2 [(wire.field).mask_when = { field: \"k\" values: 1 }]; "
     "}",
     "t.M.s: (wire.field).mask_when needs a singular int32 field outside a union: k"},
    {"message M { required int32 k = 1; required string s = 2 [(wire.field).mask_when = { field: \"k\" }]; }",
     "t.M.s: (wire.field).mask_when lists no values"},
    {"message M { required int32 k = 1; oneof u { string s = 2 [(wire.field).mask_when = { field: \"k\" values: 1 }]; "
     "} }",
     "t.M.s: (wire.field).mask_when cannot be set on a union member"},
};

// Runs the real protoc with the plugin on one row after another and checks both that it fails and
// that it says why.
TEST(Generator, RejectsWhatItCannotServe) {
    for (const auto& c : kRejected) {
        // Puts the schema into the report of a failed check, since the rows share the same
        // assertions.
        SCOPED_TRACE(c.schema);
        // A directory per row keeps one row's schema and output away from the next.
        const TempDir dir("wire-gen");
        // The rows rely on this prefix: package t gives the expected names their "t.", proto2
        // allows required fields and extensions, and the import makes the (wire.field) options
        // known to protoc.
        write_file(dir / "t.proto",
                   std::string("syntax = \"proto2\"; package t; import \"wire/options.proto\";\n") + c.schema);
        // The first -I lets protoc find t.proto by its bare name in the temporary directory; the
        // second is the root for the imported wire/options.proto.
        const auto r =
            run({WIRE_PROTOC, std::string("--plugin=protoc-gen-wire=") + WIRE_PLUGIN,
                 "--wire_out=" + dir.path().string(), "-I", dir.path().string(), "-I", VORTA_SRC_DIR, "t.proto"});
        // EXPECT rather than ASSERT, so that one bad row does not hide the results of those after
        // it.
        EXPECT_NE(r.status, 0);
        // The status alone would also accept a schema refused for another reason, such as a typing
        // slip in the row.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// Kept out of the table because the rows there are prefixed with a proto2 syntax line.
TEST(Generator, RejectsProto3) {
    const TempDir dir("wire-gen");
    // This schema uses no options, so it needs neither the import nor the second include path of
    // the table test.
    write_file(dir / "t.proto", "syntax = \"proto3\"; package t; message M { int32 v = 1; }");
    const auto r = run({WIRE_PROTOC, std::string("--plugin=protoc-gen-wire=") + WIRE_PLUGIN,
                        "--wire_out=" + dir.path().string(), "-I", dir.path().string(), "t.proto"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("only proto2 schemas are supported"), std::string::npos) << r.err;
}

}  // namespace
