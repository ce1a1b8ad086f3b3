#include <fmt/format.h>

#include <utility>

#include "board_route_support.hpp"

namespace vumo::runtime::api {

std::vector<RouteRow> board_routes(const ApiStatePtr& state) {
  std::vector<RouteRow> rows;
  for (auto family : {board_detail::board_query_rows, board_detail::board_change_rows, board_detail::placement_rows,
                      board_detail::grant_rows}) {
    auto more = family(state);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return rows;
}

}  // namespace vumo::runtime::api
