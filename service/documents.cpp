// Files attached to records: POST /documents (multipart), the list of one
// record's files, a file's bytes and its deletion. A file is accepted only
// for a record of the caller's own company, and only up to the service's size
// cap; another company's file is answered as no file at all.
#include "core/app/base64.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

// Measured on the file's raw bytes, 15,728,640 of them. The Base64 text that is stored runs about
// a third longer.
constexpr std::size_t MAX_DOCUMENT_BYTES = 15u * 1024u * 1024u;

// Whether the company has a live record of this owner type; nullopt for an owner type the service does not know.
std::optional<bool> ownerExists(SqliteConnection& db, const std::string& companyId, const std::string& ownerType,
                                const std::string& ownerId) {
  // A table name cannot be bound as a parameter, so it is joined into the SQL; pass only literals
  // here, as the calls below do.
  auto live = [&](const std::string& table) {
    return db
        .getFirst("SELECT 1 FROM " + table + " WHERE id = ? AND company_id = ? AND deleted_at IS NULL;",
                  {ownerId, companyId})
        .has_value();
  };
  // Challans, receipts and quotations share one table, so the kind has to match too: a quotation's
  // id given as a DELIVERY_CHALLAN is not found.
  auto document = [&](const std::string& kind) {
    return db
        .getFirst("SELECT 1 FROM documents WHERE id = ? AND company_id = ? AND kind = ?;", {ownerId, companyId, kind})
        .has_value();
  };
  if (ownerType == "INVOICE") return live("invoices");
  if (ownerType == "SALE_ORDER") return live("sale_orders");
  if (ownerType == "DELIVERY_CHALLAN") return document("challan");
  if (ownerType == "PURCHASE_RECEIPT") return document("receipt");
  if (ownerType == "QUOTATION") return document("quotation");
  if (ownerType == "PURCHASE_ORDER")
    return db.getFirst("SELECT 1 FROM purchase_orders WHERE id = ? AND company_id = ?;", {ownerId, companyId})
        .has_value();
  // Kept apart from false because the upload answers them differently: 400 for an unknown type,
  // 404 for a missing record.
  return std::nullopt;
}

// Every text column is dereferenced untested, so the row must come from a query over
// RECORD_COLUMNS and hold a value in each; the upload's INSERT fills them all.
json record(const Row& r) {
  return json{{"id", *r.text("id")},
              {"fileName", *r.text("file_name")},
              {"label", *r.text("label")},
              {"category", *r.text("category")},
              {"ownerType", *r.text("owner_type")},
              {"ownerId", *r.text("owner_id")},
              {"mimeType", *r.text("mime_type")},
              {"size", r.integer("size").value_or(0)},
              {"createdAt", *r.text("created_at")}};
}

// One file as the list gives it: the record the till reads, and the category
// it was filed under.
json listed(const Row& r) {
  // The keys differ from the upload's answer: size goes out as fileSize and created_at as
  // uploadedAt. The owner is left out, since the request for the list named it.
  return json{{"id", *r.text("id")},
              {"label", *r.text("label")},
              {"fileName", *r.text("file_name")},
              {"mimeType", *r.text("mime_type")},
              {"fileSize", r.integer("size").value_or(0)},
              {"uploadedAt", *r.text("created_at")},
              {"category", *r.text("category")}};
}

constexpr const char* NO_SUCH_FILE = "There is no such file.";

// Shared by the upload's answer and the list. content_b64 is left out on purpose, so listing a
// record's files does not read their contents. A column that record() or listed() reads must stay
// in here.
constexpr const char* RECORD_COLUMNS =
    "id, file_name, label, category, owner_type, owner_id, mime_type, size, created_at";

// A text field of the form, or empty.
std::string formField(const httplib::Request& req, const std::string& name) {
  // A field that was not sent and one sent empty look the same to the caller.
  return req.has_file(name) ? req.get_file_value(name).content : "";
}

std::string requireFormField(const httplib::Request& req, const std::string& name) {
  // Blank text counts as missing, but a value that passes is returned untrimmed, spaces included.
  std::string value = formField(req, name);
  if (value.find_first_not_of(" \t\r\n") == std::string::npos)
    throw ApiError{400, "The field " + name + " is required."};
  return value;
}

}  // namespace

// Each handler holds its own copy of ctx, because the routes run after this function has returned.
void registerDocuments(Api& api) {
  Ctx ctx = api.ctx();
  api.post("/documents", [ctx](const httplib::Request& req, httplib::Response& res, const Caller& caller, const json&) {
    // These checks run from cheap to costly, and all of them come before the file is encoded or
    // the store is used.
    if (!req.is_multipart_form_data()) throw ApiError{400, "Send the file as multipart/form-data."};
    if (!req.has_file("file") || req.get_file_value("file").filename.empty())
      throw ApiError{400, "The field file needs a file with its name."};
    const httplib::MultipartFormData file = req.get_file_value("file");
    const std::string ownerType = requireFormField(req, "ownerType");
    const std::string ownerId = requireFormField(req, "ownerId");
    // A file of exactly the cap is still accepted; only one byte more is refused.
    if (file.content.size() > MAX_DOCUMENT_BYTES)
      throw ApiError{413, "This file is larger than 15 MB and cannot be attached."};
    // Label and category are optional: an empty label becomes the file's name and an empty
    // category becomes "Other".
    std::string label = formField(req, "label");
    if (label.empty()) label = file.filename;
    std::string category = formField(req, "category");
    if (category.empty()) category = "Other";
    const std::string mimeType = file.content_type.empty() ? "application/octet-stream" : file.content_type;
    // Encoded before store.run, so the store is not kept busy while up to 15 MB are converted.
    const std::string content = base64Encode(file.content);
    json answer = ctx.store.run([&](SqliteConnection& db) {
      // Three outcomes: no value is an owner type the service does not know, false is a record
      // this company does not have, true lets the insert go on. A record of another company gives
      // false, so the answer does not reveal that it exists.
      const auto exists = ownerExists(db, caller.companyId, ownerType, ownerId);
      if (!exists) throw ApiError{400, "Unknown owner type " + ownerType + "."};
      if (!*exists) throw ApiError{404, "There is no such record to attach the file to."};
      const std::string id = randomId("doc_");
      // size is the length of the raw file, not of the Base64 text, so the list can report it
      // without decoding anything.
      db.run(
          "INSERT INTO document_files (id, company_id, owner_type, owner_id, file_name, label, category, mime_type, "
          "size, content_b64, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
          {id, caller.companyId, ownerType, ownerId, file.filename, label, category, mimeType,
           static_cast<std::int64_t>(file.content.size()), content, nowIso()});
      // Read back within the same run, so the answer shows what was stored; the row was inserted
      // just above, which is why the result is dereferenced without a test.
      return record(*db.getFirst(std::string{"SELECT "} + RECORD_COLUMNS + " FROM document_files WHERE id = ?;", {id}));
    });
    // Set only after the store has accepted the file. Api::add keeps a status the handler has set
    // and would otherwise answer 200.
    res.status = 201;
    return answer;
  });
  api.get("/documents", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
    // A parameter that is absent reads as empty text, so one test covers both cases.
    const std::string ownerType = req.get_param_value("ownerType");
    const std::string ownerId = req.get_param_value("ownerId");
    if (ownerType.empty() || ownerId.empty()) throw ApiError{400, "The query needs ownerType and ownerId."};
    return ctx.store.run([&](SqliteConnection& db) {
      // Starts as an array, not null: a record without files answers 200 with [], where a null
      // would become 204. An unknown owner type gives the same empty list, as ownerExists is not
      // asked here.
      json data = json::array();
      for (const Row& r : db.getAll(std::string{"SELECT "} + RECORD_COLUMNS +
                                        " FROM document_files WHERE company_id = ? AND owner_type = ? AND owner_id = ? "
                                        "ORDER BY created_at, rowid;",
                                    {caller.companyId, ownerType, ownerId}))
        data.push_back(listed(r));
      return data;
    });
  });
  api.getBytes("/documents/([^/]+)/download", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller) {
    const std::string id = req.matches[1];
    return ctx.store.run([&](SqliteConnection& db) {
      const auto row = db.getFirst(
          "SELECT file_name, mime_type, content_b64 FROM document_files WHERE id = ? AND company_id = ?;",
          {id, caller.companyId});
      if (!row) throw ApiError{404, NO_SUCH_FILE};
      // Content that does not decode is the service's own failure, not the caller's: the
      // runtime_error becomes a logged 500 in guarded, with only a general message sent out.
      auto content = base64Decode(*row->text("content_b64"));
      if (!content) throw std::runtime_error{"a stored file is not Base64"};
      return Bytes{std::move(*content), *row->text("mime_type"), row->text("file_name")};
    });
  });
  api.del("/documents/([^/]+)", [ctx](const httplib::Request& req, httplib::Response&, const Caller& caller, const json&) {
    const std::string id = req.matches[1];
    ctx.store.run([&](SqliteConnection& db) {
      // The number of deleted rows tells whether the file existed, so no lookup is needed first.
      // Another company's file deletes nothing and gives the same 404 as a missing one.
      if (db.run("DELETE FROM document_files WHERE id = ? AND company_id = ?;", {id, caller.companyId}) == 0)
        throw ApiError{404, NO_SUCH_FILE};
    });
    // json{} is null, which Api::add turns into 204 with no body.
    return json{};
  });
}

}  // namespace kovo::standin
