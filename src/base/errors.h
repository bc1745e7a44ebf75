#pragma once

#include <string>

namespace sessalink {

// The typed error of the upload and settings code. Wrapped library errors (SQLite, I/O, JSON,
// HTTP) are held as their own display text.
class AppError {
public:
    enum class Kind {
        Database,
        Configuration,
        Upload,
        Authentication,
        Validation,
        Io,
        Json,
        Http,
        LockPoisoned,
        Other
    };

    AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    static AppError database(std::string e) { return {Kind::Database, std::move(e)}; }
    static AppError configuration(std::string msg) { return {Kind::Configuration, std::move(msg)}; }
    static AppError upload(std::string msg) { return {Kind::Upload, std::move(msg)}; }
    static AppError authentication(std::string msg) { return {Kind::Authentication, std::move(msg)}; }
    static AppError validation(std::string msg) { return {Kind::Validation, std::move(msg)}; }
    static AppError io(std::string e) { return {Kind::Io, std::move(e)}; }
    static AppError json(std::string e) { return {Kind::Json, std::move(e)}; }
    static AppError http(std::string e) { return {Kind::Http, std::move(e)}; }
    static AppError lock_poisoned(std::string msg) { return {Kind::LockPoisoned, std::move(msg)}; }
    static AppError other(std::string msg) { return {Kind::Other, std::move(msg)}; }

    Kind kind() const { return kind_; }
    // The held text without the kind's prefix.
    const std::string& detail() const { return detail_; }
    // The display text, e.g. "Validation error: {msg}".
    std::string to_string() const;

private:
    Kind kind_;
    std::string detail_;
};

// The error of the browser sign-in.
class AuthError {
public:
    enum class Kind { ServerStart, Timeout, Failed, NoAvailablePort };

    static AuthError server_start(std::string e) { return {Kind::ServerStart, std::move(e)}; }
    static AuthError timeout() { return {Kind::Timeout, {}}; }
    static AuthError failed(std::string msg) { return {Kind::Failed, std::move(msg)}; }
    static AuthError no_available_port() { return {Kind::NoAvailablePort, {}}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string to_string() const;

private:
    AuthError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace sessalink
