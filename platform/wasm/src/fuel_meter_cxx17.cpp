// The fuel rewrite through wabt's IR: read the binary, add the refill import,
// the fuel global and a charge at every function entry and loop header, and
// write the binary again.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "fuel_meter.hpp"
#include "store_impl.hpp"
#include "wabt/binary-reader-ir.h"
#include "wabt/binary-reader.h"
#include "wabt/binary-writer.h"
#include "wabt/cast.h"
#include "wabt/error-formatter.h"
#include "wabt/ir.h"
#include "wabt/stream.h"

namespace vumo::wasm {
namespace {

using wabt::Expr;
using wabt::ExprList;
using wabt::ExprType;

// Instructions a block runs before reaching its end or a nested loop header;
// a nested loop's body is charged at its own header.
uint64_t block_cost(const ExprList& exprs) {
  uint64_t n = 0;
  for (const Expr& e : exprs) {
    ++n;
    switch (e.type()) {
      case ExprType::Block:
        n += block_cost(wabt::cast<wabt::BlockExpr>(&e)->block.exprs) + 1;
        break;
      case ExprType::If: {
        auto* i = wabt::cast<wabt::IfExpr>(&e);
        n += block_cost(i->true_.exprs) + block_cost(i->false_) + 1;
        break;
      }
      case ExprType::Try: {
        auto* t = wabt::cast<wabt::TryExpr>(&e);
        n += block_cost(t->block.exprs) + 1;
        for (const auto& c : t->catches) n += block_cost(c.exprs);
        break;
      }
      default:
        break;
    }
  }
  return n;
}

class Rewriter {
 public:
  // No refill function: the Trap mode.
  Rewriter(wabt::Index fuel_global, std::optional<wabt::Index> refill_func)
      : fuel_(fuel_global), refill_(refill_func) {}

  // Charges the function body and every loop inside it. The counter lives in
  // a new local, which the engine keeps in a register; the global is its copy
  // for the host and the callees, written at every charge, so that at a trap,
  // a call or a return it holds what a charge on the global itself would have
  // left. A call may spend fuel, so the local is read again after each one.
  void meter_body(wabt::Func& func) {
    local_ = func.GetNumParamsAndLocals();
    func.local_types.AppendDecl(wabt::Type::I64, 1);
    visit(func.exprs);
    charge(func.exprs);
    reload_after_calls(func.exprs);
    ExprList pre;
    pre.push_back(std::make_unique<wabt::GlobalGetExpr>(wabt::Var(fuel_, {})));
    pre.push_back(std::make_unique<wabt::LocalSetExpr>(wabt::Var(local_, {})));
    func.exprs.splice(func.exprs.begin(), pre);
  }

  // Function indices at or above `first` move up by one (room for the import).
  static void shift_funcs(ExprList& exprs, wabt::Index first) {
    for (Expr& e : exprs) {
      switch (e.type()) {
        case ExprType::Call:
          bump(wabt::cast<wabt::CallExpr>(&e)->var, first);
          break;
        case ExprType::ReturnCall:
          bump(wabt::cast<wabt::ReturnCallExpr>(&e)->var, first);
          break;
        case ExprType::RefFunc:
          bump(wabt::cast<wabt::RefFuncExpr>(&e)->var, first);
          break;
        default:
          for_children(e, [first](ExprList& l) { shift_funcs(l, first); });
      }
    }
  }
  static void bump(wabt::Var& v, wabt::Index first) {
    if (v.is_index() && v.index() >= first) v.set_index(v.index() + 1);
  }

 private:
  template <class F>
  static void for_children(Expr& e, F&& f) {
    switch (e.type()) {
      case ExprType::Block:
        f(wabt::cast<wabt::BlockExpr>(&e)->block.exprs);
        break;
      case ExprType::Loop:
        f(wabt::cast<wabt::LoopExpr>(&e)->block.exprs);
        break;
      case ExprType::If: {
        auto* i = wabt::cast<wabt::IfExpr>(&e);
        f(i->true_.exprs);
        f(i->false_);
        break;
      }
      case ExprType::Try: {
        auto* t = wabt::cast<wabt::TryExpr>(&e);
        f(t->block.exprs);
        for (auto& c : t->catches) f(c.exprs);
        break;
      }
      default:
        break;
    }
  }

  void visit(ExprList& exprs) {
    for (Expr& e : exprs) {
      for_children(e, [this](ExprList& l) { visit(l); });
      if (e.type() == ExprType::Loop) charge(wabt::cast<wabt::LoopExpr>(&e)->block.exprs);
    }
  }

  // Prepends: f = f - n; if (f < 0) f = refill(f + n, n) - n; fuel = f.
  // The test after the subtraction is the cheaper one for the compiled loop;
  // it is the same test as f < n, since the guest is never handed more than
  // INT64_MAX (see refill). Without a refill: if (f < 0) { fuel = f; trap }.
  void charge(ExprList& exprs) {
    const uint64_t n = block_cost(exprs) + 1;
    const wabt::Location loc;
    auto cost = [&] { return std::make_unique<wabt::ConstExpr>(wabt::Const::I64(n)); };
    ExprList pre;
    pre.push_back(std::make_unique<wabt::LocalGetExpr>(wabt::Var(local_, loc)));
    pre.push_back(cost());
    pre.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    pre.push_back(std::make_unique<wabt::LocalTeeExpr>(wabt::Var(local_, loc)));
    pre.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
    pre.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
    auto refill = std::make_unique<wabt::IfExpr>();
    ExprList& then = refill->true_.exprs;
    if (refill_) {
      then.push_back(std::make_unique<wabt::LocalGetExpr>(wabt::Var(local_, loc)));
      then.push_back(cost());
      then.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Add));
      then.push_back(cost());
      then.push_back(std::make_unique<wabt::CallExpr>(wabt::Var(*refill_, loc)));
      then.push_back(cost());
      then.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
      then.push_back(std::make_unique<wabt::LocalSetExpr>(wabt::Var(local_, loc)));
    } else {
      then.push_back(std::make_unique<wabt::LocalGetExpr>(wabt::Var(local_, loc)));
      then.push_back(std::make_unique<wabt::GlobalSetExpr>(wabt::Var(fuel_, loc)));
      then.push_back(std::make_unique<wabt::UnreachableExpr>());
    }
    pre.push_back(std::move(refill));
    pre.push_back(std::make_unique<wabt::LocalGetExpr>(wabt::Var(local_, loc)));
    pre.push_back(std::make_unique<wabt::GlobalSetExpr>(wabt::Var(fuel_, loc)));
    exprs.splice(exprs.begin(), pre);
  }

  // After every call but the refill (whose result is the new value) and at
  // the start of every catch (the throw may have come from a callee), the
  // local takes the global again. Runs after the charges, so the reloads are
  // in no block's cost.
  void reload_after_calls(ExprList& exprs) {
    for (auto it = exprs.begin(); it != exprs.end(); ++it) {
      if (it->type() == ExprType::Try) {
        for (auto& c : wabt::cast<wabt::TryExpr>(&*it)->catches) prepend_reload(c.exprs);
      }
      for_children(*it, [this](ExprList& l) { reload_after_calls(l); });
      if (spends_in_callee(*it)) {
        ExprList reload;
        append_reload(reload);
        exprs.splice(std::next(it), reload);
        std::advance(it, 2);
      }
    }
  }

  bool spends_in_callee(const Expr& e) const {
    switch (e.type()) {
      case ExprType::Call: {
        const wabt::Var& v = wabt::cast<wabt::CallExpr>(&e)->var;
        return !(refill_ && v.is_index() && v.index() == *refill_);
      }
      case ExprType::CallIndirect:
      case ExprType::CallRef:
        return true;
      default:
        return false;
    }
  }

  void append_reload(ExprList& out) const {
    out.push_back(std::make_unique<wabt::GlobalGetExpr>(wabt::Var(fuel_, {})));
    out.push_back(std::make_unique<wabt::LocalSetExpr>(wabt::Var(local_, {})));
  }
  void prepend_reload(ExprList& exprs) const {
    ExprList reload;
    append_reload(reload);
    exprs.splice(exprs.begin(), reload);
  }

  wabt::Index fuel_;
  std::optional<wabt::Index> refill_;
  wabt::Index local_ = 0;  // the counter of the function being metered
};

base::Result<void> read_ir(std::string_view wasm, wabt::Module& module) {
  wabt::Features features;
  wabt::Errors errors;
  wabt::ReadBinaryOptions read_options(features, nullptr, false, true, false);
  if (wabt::Failed(wabt::ReadBinaryIr("module", wasm.data(), wasm.size(), read_options, &errors, &module))) {
    return base::Err(errors.empty() ? std::string("unreadable module") : errors.front().message);
  }
  return base::Ok();
}

base::Result<std::string> write_ir(const wabt::Module& module, std::string_view what) {
  wabt::Features features;
  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write_options))) {
    return base::Err("could not write the {} module", what);
  }
  const auto& data = stream.output_buffer().data;
  return std::string(data.begin(), data.end());
}

// The refill import, as the last imported function: every defined function
// and every reference to one moves up by one. Returns its index.
wabt::Index add_refill_import(wabt::Module& module) {
  // The refill import's type goes at the end of the type section.
  auto type_field = std::make_unique<wabt::TypeModuleField>();
  auto type = std::make_unique<wabt::FuncType>();
  type->sig.param_types = {wabt::Type::I64, wabt::Type::I64};
  type->sig.result_types = {wabt::Type::I64};
  wabt::FuncSignature sig = type->sig;
  type_field->type = std::move(type);
  module.AppendField(std::move(type_field));
  const wabt::Index type_index = static_cast<wabt::Index>(module.types.size() - 1);

  // The import becomes the last imported function; defined functions move up one.
  const wabt::Index refill_index = module.num_func_imports;
  for (wabt::Func* f : module.funcs) Rewriter::shift_funcs(f->exprs, refill_index);
  for (wabt::Global* g : module.globals) Rewriter::shift_funcs(g->init_expr, refill_index);
  for (wabt::ElemSegment* s : module.elem_segments) {
    Rewriter::shift_funcs(s->offset, refill_index);
    for (ExprList& l : s->elem_exprs) Rewriter::shift_funcs(l, refill_index);
  }
  for (wabt::DataSegment* s : module.data_segments) Rewriter::shift_funcs(s->offset, refill_index);
  for (wabt::Export* e : module.exports) {
    if (e->kind == wabt::ExternalKind::Func) Rewriter::bump(e->var, refill_index);
  }
  for (wabt::Var* v : module.starts) Rewriter::bump(*v, refill_index);

  auto import = std::make_unique<wabt::FuncImport>();
  import->module_name = std::string(kMeterModule);
  import->field_name = std::string(kMeterRefill);
  import->func.decl.has_func_type = true;
  import->func.decl.type_var = wabt::Var(type_index, wabt::Location());
  import->func.decl.sig = sig;
  wabt::Func* refill_func = &import->func;
  module.imports.push_back(import.get());
  module.funcs.insert(module.funcs.begin() + refill_index, refill_func);
  ++module.num_func_imports;
  module.fields.push_back(std::make_unique<wabt::ImportModuleField>(std::move(import)));
  return refill_index;
}

}  // namespace

base::Result<MeteredModule> meter_fuel(std::string_view wasm, MeterMode mode) {
  wabt::Module module;
  if (auto r = read_ir(wasm, module); !r) return std::move(r).take_error();
  for (const wabt::Import* import : module.imports) {
    if (import->module_name == kMeterModule) return base::Err("imports from the reserved module '{}'", kMeterModule);
  }
  for (const wabt::Export* e : module.exports) {
    if (e->name == detail::kFuelExport) return base::Err("exports the reserved name '{}'", detail::kFuelExport);
  }
  std::optional<wabt::Index> refill_index;
  if (mode == MeterMode::Refill) refill_index = add_refill_import(module);

  auto global_field = std::make_unique<wabt::GlobalModuleField>();
  global_field->global.type = wabt::Type::I64;
  global_field->global.mutable_ = true;
  global_field->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
  module.AppendField(std::move(global_field));
  const wabt::Index fuel_global = static_cast<wabt::Index>(module.globals.size() - 1);

  auto export_field = std::make_unique<wabt::ExportModuleField>();
  export_field->export_.name = std::string(detail::kFuelExport);
  export_field->export_.kind = wabt::ExternalKind::Global;
  export_field->export_.var = wabt::Var(fuel_global, wabt::Location());
  module.AppendField(std::move(export_field));

  Rewriter rewriter(fuel_global, refill_index);
  for (wabt::Index i = module.num_func_imports; i < module.funcs.size(); ++i) {
    rewriter.meter_body(*module.funcs[i]);
  }

  auto written = write_ir(module, "metered");
  if (!written) return std::move(written).take_error();
  return MeteredModule{std::move(*written), static_cast<uint32_t>(fuel_global)};
}

base::Result<std::string> prepare_for_host(std::string_view wasm) {
  wabt::Module module;
  if (auto r = read_ir(wasm, module); !r) return std::move(r).take_error();
  for (const wabt::Import* import : module.imports) {
    if (import->module_name == kMeterModule && import->field_name == detail::kMemoryImport) {
      return base::Err("imports the reserved name '{}.{}'", kMeterModule, detail::kMemoryImport);
    }
  }
  for (const wabt::Export* e : module.exports) {
    if (e->name == detail::kStartExport) return base::Err("exports the reserved name '{}'", detail::kStartExport);
  }
  for (auto it = module.fields.begin(); it != module.fields.end(); ++it) {
    if (it->type() != wabt::ModuleFieldType::Start) continue;
    auto export_field = std::make_unique<wabt::ExportModuleField>();
    export_field->export_.name = std::string(detail::kStartExport);
    export_field->export_.kind = wabt::ExternalKind::Func;
    export_field->export_.var = wabt::cast<wabt::StartModuleField>(&*it)->start;
    module.starts.clear();
    module.fields.erase(it);
    module.AppendField(std::move(export_field));
    break;
  }
  if (module.num_memory_imports > 0 || module.memories.empty()) return write_ir(module, "prepared");
  // Without multiple memories the only memory is index 0 either way, so every
  // load, store, data segment and export still names it.
  for (auto it = module.fields.begin(); it != module.fields.end(); ++it) {
    if (it->type() != wabt::ModuleFieldType::Memory) continue;
    auto* field = wabt::cast<wabt::MemoryModuleField>(&*it);
    auto import = std::make_unique<wabt::MemoryImport>(field->memory.name);
    import->module_name = std::string(kMeterModule);
    import->field_name = std::string(detail::kMemoryImport);
    import->memory.page_limits = field->memory.page_limits;
    module.memories.erase(std::find(module.memories.begin(), module.memories.end(), &field->memory));
    module.fields.erase(it);
    module.AppendField(std::make_unique<wabt::ImportModuleField>(std::move(import)));
    break;
  }
  return write_ir(module, "prepared");
}

}  // namespace vumo::wasm
