// The census under mpirun gives what the single process gives.
#include <csignal>
#include <thread>

#include "program.h"

namespace {

class MpiCensus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CI machine runs the tests as root, which mpirun refuses unless told.
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  }
  std::vector<std::string> mpirun(int ranks, const std::vector<std::string>& census) const {
    std::vector<std::string> args = {"--oversubscribe", "-np", std::to_string(ranks),
                                     TESSARWICK_EXE, "census"};
    args.insert(args.end(), census.begin(), census.end());
    return args;
  }
  ProgramRun run_mpi(int ranks, const std::vector<std::string>& census) const {
    Program program(dir.path(), mpirun(ranks, census), "", TESSARWICK_MPIEXEC);
    return program.wait();
  }
  TempDir dir;
};

const std::vector<std::string> CENSUS = {"4x5", "--fates", "--json", "--threads", "2"};

TEST_F(MpiCensus, EveryRankCountGivesTheSingleProcessJson) {
  std::vector<std::string> single = {"census"};
  single.insert(single.end(), CENSUS.begin(), CENSUS.end());
  const ProgramRun alone = run_program(dir.path(), single);
  ASSERT_EQ(alone.status, 0) << alone.err;
  for (int ranks : {2, 3, 4}) {
    const ProgramRun r = run_mpi(ranks, CENSUS);
    ASSERT_EQ(r.status, 0) << ranks << " ranks\n" << r.err;
    EXPECT_EQ(r.out, alone.out) << ranks << " ranks";
  }
}

TEST_F(MpiCensus, ARankKilledThenResumedFromTheCheckpoint) {
  // The same job uninterrupted (with a checkpoint, several processes leave
  // out the gardens of Eden, so the census counts classes of contents: a
  // board large enough for the job to outlast its first checkpoints).
  const ProgramRun whole =
      run_mpi(3, {"5x5", "--fates", "--json", "--threads", "1", "--checkpoint", "whole.ckpt"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out.find("gardens_of_eden"), std::string::npos);

  std::vector<std::string> census = {"5x5", "--fates",      "--json",   "--threads",
                                     "1",   "--checkpoint", "mpi.ckpt", "--checkpoint-every",
                                     "0.02"};
  Program job(dir.path(), mpirun(3, census), "", TESSARWICK_MPIEXEC);
  // Wait for a first checkpoint, then kill one of the ranks (a child of
  // mpirun). Starting three ranks on a loaded machine of two cores has taken
  // more than four seconds: up to a minute is allowed.
  const std::filesystem::path checkpoint = dir.path() / "mpi.ckpt";
  for (int i = 0; i < 3000 && !std::filesystem::exists(checkpoint); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(checkpoint)) << "no checkpoint was written";
  const std::string children =
      "/proc/" + std::to_string(job.pid()) + "/task/" + std::to_string(job.pid()) + "/children";
  std::istringstream pids(read_file(children));
  pid_t victim = 0;
  for (pid_t pid = 0; pids >> pid;) victim = pid;
  ASSERT_GT(victim, 0) << "no rank found";
  kill(victim, SIGKILL);
  const ProgramRun failed = job.wait();
  EXPECT_NE(failed.status, 0) << "the job fails when a rank dies";
  ASSERT_TRUE(std::filesystem::exists(checkpoint));

  census.erase(census.end() - 2, census.end());
  const ProgramRun resumed = run_mpi(3, census);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_FALSE(std::filesystem::exists(checkpoint)) << "removed once the census is done";
}

}  // namespace
