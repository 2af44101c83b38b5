// lattice-model-04's assembly on a 64-cell lattice: its kill circle reaches the lattice edge
// after about a hundred particles, so a test can watch a whole edge stop.
#include "main/program.hpp"
#include "variants/catalogue.hpp"

namespace {

namespace variants = quillon::variants;

using SmallLatticeModel04 = variants::internal::seeded_by_front_end<
    quillon::system::model::DLASystem<variants::SeededGenerator, variants::CheckedStorage,
                                      variants::AxisWalker, variants::variant_points<64>>,
    true>;

}  // namespace

int main(int argc, char** argv) {
  return quillon::run_program<SmallLatticeModel04>(argc, argv);
}
