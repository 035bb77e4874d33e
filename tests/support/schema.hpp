// Test helpers that read a database file's schema the way SQLite reports it.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brimvale::test {

// One column as pragma_table_info lists it.
struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;  // the declared default's text
  int primary_key = 0;                       // position in the primary key, 0 when not in it

  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
    return out << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "")
               << (c.default_value ? " DEFAULT " + *c.default_value : "") << " pk" << c.primary_key;
  }
};

// A connection of the test's own, apart from any store's.
inline SQLite::Database open_raw(const std::filesystem::path& file) {
  return SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
}

// The columns of `table` in declared order; empty when the table does not exist.
inline std::vector<ColumnInfo> table_columns(const std::filesystem::path& file, const std::string& table) {
  auto db = open_raw(file);
  SQLite::Statement query(
      db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
  query.bind(1, table);
  std::vector<ColumnInfo> columns;
  while (query.executeStep()) {
    ColumnInfo c;
    c.name = query.getColumn(0).getString();
    c.type = query.getColumn(1).getString();
    c.not_null = query.getColumn(2).getInt() != 0;
    if (!query.isColumnNull(3)) c.default_value = query.getColumn(3).getString();
    c.primary_key = query.getColumn(4).getInt();
    columns.push_back(std::move(c));
  }
  return columns;
}

// The columns of index `index`, in index order; empty when it does not exist.
inline std::vector<std::string> index_columns(const std::filesystem::path& file, const std::string& index) {
  auto db = open_raw(file);
  SQLite::Statement query(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  query.bind(1, index);
  std::vector<std::string> names;
  while (query.executeStep()) names.push_back(query.getColumn(0).getString());
  return names;
}

}  // namespace brimvale::test
