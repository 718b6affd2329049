// Reply records: each parses one command's reply and keeps its values. A
// reply that is not JSON is a failure; a failed parse keeps the values of
// the last good one unless a record says otherwise.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

namespace ctl {

class CBaseInfo {
public:
    explicit CBaseInfo(void* context = nullptr) : context_(context) {}
    virtual ~CBaseInfo() = default;
    virtual std::unique_ptr<CBaseInfo> Clone() const = 0;
    // The command path with its query.
    virtual std::string GetPath() const = 0;
    virtual bool Parse(const std::string& reply) = 0;
    // The values kept, as one JSON object (what the command line prints).
    virtual Json::Value Kept() const { return Json::Value(Json::objectValue); }

    bool result() const { return result_; }
    void* context() const { return context_; }

protected:
    void* context_;
    bool result_ = false;
};

// The whole text is one JSON value.
bool IsJson(const std::string& text);

// Clone for every record.
template <class T>
class CInfo : public CBaseInfo {
public:
    using CBaseInfo::CBaseInfo;
    std::unique_ptr<CBaseInfo> Clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
};

// "/job": the background jobs; busy when one runs, the count of done items.
class CJobInfo : public CInfo<CJobInfo> {
public:
    using CInfo::CInfo;
    std::string GetPath() const override { return "/job"; }
    bool Parse(const std::string& reply) override;
    Json::Value Kept() const override;
    bool busy = false;
    int64_t done = 0;
};

// "/jstat": online and idle seconds. Not JSON: idle 60 and false.
class CJstatInfo : public CInfo<CJstatInfo> {
public:
    using CInfo::CInfo;
    std::string GetPath() const override { return "/jstat"; }
    bool Parse(const std::string& reply) override;
    Json::Value Kept() const override;
    bool online = false;
    uint32_t idle = 0;
};

// "/jscs?d=1": the server makes its certificate.
class CJscsInfo : public CInfo<CJscsInfo> {
public:
    using CInfo::CInfo;
    std::string GetPath() const override { return "/jscs?d=1"; }
    bool Parse(const std::string& reply) override;
    Json::Value Kept() const override;
    int64_t status = -1;
};

// Replies read only for being JSON.
template <class T>
class CJsonOnlyInfo : public CInfo<T> {
public:
    using CInfo<T>::CInfo;
    bool Parse(const std::string& reply) override { return this->result_ = IsJson(reply); }
};
class COtherInfo : public CJsonOnlyInfo<COtherInfo> {
public:
    using CJsonOnlyInfo::CJsonOnlyInfo;
    std::string GetPath() const override { return "/serviceShutdown"; }
};
class CJloInfo : public CJsonOnlyInfo<CJloInfo> {
public:
    using CJsonOnlyInfo::CJsonOnlyInfo;
    std::string GetPath() const override { return "/jlo"; }
};
class CJvolInfo : public CJsonOnlyInfo<CJvolInfo> {
public:
    using CJsonOnlyInfo::CJsonOnlyInfo;
    std::string GetPath() const override { return "/jvol"; }
};
// "/jud?d=<device id>".
class CJudInfo : public CJsonOnlyInfo<CJudInfo> {
public:
    using CJsonOnlyInfo::CJsonOnlyInfo;
    std::string GetPath() const override;
    std::string deviceId;
};

// "/jad": the device information text "l".
class CDeviceInfo : public CInfo<CDeviceInfo> {
public:
    using CInfo::CInfo;
    std::string GetPath() const override { return "/jad"; }
    bool Parse(const std::string& reply) override;
    Json::Value Kept() const override;
    std::string l;
};

// "name=value&..." with each value percent-encoded (a blank as "+", "@" as
// "%40", "&" and "+" as themselves encoded): values arrive as typed.
std::string QueryOf(std::initializer_list<std::pair<const char*, std::string>> pairs);

}  // namespace ctl
