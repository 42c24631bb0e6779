/*
 * Gives each test its own data directory under the system temp path, set up with db::init_db and
 * removed afterwards. exec and value each open a fresh connection; exec fails the test on error,
 * while value returns errors as bracketed text.
 */
#include "results/tests/fixture.h"

#include <random>

#include "db/connection.h"
#include "db/init.h"

namespace tavrin::results::testing {

void DataDirTest::SetUp() {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run at once from sharing a
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrin-results-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    auto r = db::init_db(dir_);
    ASSERT_TRUE(r) << r.error();
}

void DataDirTest::TearDown() {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void DataDirTest::exec(const std::string& sql) {
    auto conn = db::open_db(dir_);
    ASSERT_TRUE(conn) << conn.error();
    auto r = conn->exec(sql.c_str());
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

std::string DataDirTest::value(const std::string& sql) {
    auto conn = db::open_db(dir_);
    if (!conn) return "<" + conn.error() + ">";
    auto st = db::Statement::prepare(*conn, sql);
    if (!st) return "<" + st.error() + ">";
    auto row = st->step();
    if (!row) return "<" + row.error() + ">";
    // A step that succeeds with no row means the query matched nothing.
    if (!*row) return "<none>";
    return st->text(0).value_or("NULL");
}

}  // namespace tavrin::results::testing
