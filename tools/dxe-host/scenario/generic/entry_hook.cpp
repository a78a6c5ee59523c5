#include "tools/dxe-host/scenario/generic/entry_hook.h"

namespace dxe_host {

EntryHook EntryHook::prepare(const Args& args, const std::string& key) {
  EntryHook hook;
  if (!args.has(key)) return hook;
  const auto& items = args.array(key);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string what = args.what() + ": \"" + key + "\"[" + std::to_string(i) + "]";
    Args step(items[i], what, args.base_folder(), &args.options());
    Step s;
    s.kind = step.string("do");
    s.note = step.string_or("note", "");
    s.expect = step.string_or("expect", "");
    const StepKind* kind = find_step(s.kind);
    if (kind == nullptr) step.fail_at("do", "names no step kind: \"" + s.kind + "\"");
    if (s.kind == "start") step.fail_at("do", "cannot start a driver inside another driver's entry");
    Args inner(items[i], what + " (" + s.kind + ")", args.base_folder(), &args.options());
    for (const char* common : {"do", "note", "expect"}) inner.accept(common);
    if (!kind->members.empty()) inner.only(member_names(kind->members));
    s.action = kind->prepare(inner);
    inner.done();
    hook.steps_.push_back(std::move(s));
  }
  return hook;
}

void EntryHook::arm(Run& run) const {
  if (steps_.empty()) return;
  results_->clear();
  *ran_ = false;
  auto results = results_;
  auto ran = ran_;
  const std::vector<Step> steps = steps_;
  Run* r = &run;
  run.platform().before_installation = [results, ran, steps, r] {
    *ran = true;
    for (const Step& s : steps) results->push_back(s.action(*r));
  };
}

void EntryHook::report(Run& run, StepResult& into) const {
  if (steps_.empty()) return;
  run.platform().before_installation = nullptr;
  json::Value list = json::Value::array();
  if (!*ran_) {
    into.line("before installation: the driver installed no protocol, so no step ran there");
    into.failed = true;
  }
  for (size_t i = 0; i < results_->size(); ++i) {
    const Step& s = steps_[i];
    const StepResult& r = (*results_)[i];
    const bool unmet = (!s.expect.empty() && s.expect != r.result) || r.failed;
    into.line("before installation: " + s.kind + (s.note.empty() ? "" : ": " + s.note) + " => " + r.result +
              (s.expect.empty() ? ""
               : unmet          ? " (expected " + s.expect + ")"
                                : " (as expected)"));
    for (const std::string& line : r.lines) into.line("  " + line);
    if (unmet) into.failed = true;
    json::Value entry = json::Value::object();
    entry.set("do", json::Value::string(s.kind));
    entry.set("result", json::Value::string(r.result));
    if (r.status) entry.set("status", json::Value::number(*r.status));
    entry.set("details", r.details);
    list.push(std::move(entry));
  }
  into.detail("before_installation", std::move(list));
}

}  // namespace dxe_host
