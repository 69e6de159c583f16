// The census and the soup search under mpirun give what the single process
// gives.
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
  std::vector<std::string> mpirun(int ranks, const std::vector<std::string>& census,
                                  const std::string& command = "census") const {
    std::vector<std::string> args = {"--oversubscribe", "-np", std::to_string(ranks),
                                     TESSARWICK_EXE, command};
    args.insert(args.end(), census.begin(), census.end());
    return args;
  }
  ProgramRun run_mpi(int ranks, const std::vector<std::string>& census,
                     const std::string& command = "census") const {
    Program program(dir.path(), mpirun(ranks, census, command), "", TESSARWICK_MPIEXEC);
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

// Waits for `job`'s checkpoint file (up to a minute): false when the job
// ended first, or none came.
bool first_checkpoint(Program& job, const std::filesystem::path& checkpoint) {
  for (int i = 0; i < 12000; ++i) {
    if (std::filesystem::exists(checkpoint)) return true;
    if (!job.running()) return std::filesystem::exists(checkpoint);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no checkpoint was written in a minute";
  return false;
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
  // more than four seconds: up to a minute is allowed. A fast machine may
  // finish the census before a checkpoint is seen: then it is the whole.
  const std::filesystem::path checkpoint = dir.path() / "mpi.ckpt";
  if (!first_checkpoint(job, checkpoint)) {
    const ProgramRun done = job.wait();
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, whole.out);
    GTEST_SKIP() << "the census was done before a checkpoint was seen";
  }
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

// The last child of mpirun: one of the ranks.
pid_t last_rank(pid_t launcher) {
  const std::string children =
      "/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children";
  std::istringstream pids(read_file(children));
  pid_t victim = 0;
  for (pid_t pid = 0; pids >> pid;) victim = pid;
  return victim;
}

using MpiSoup = MpiCensus;

TEST_F(MpiSoup, EveryRankCountGivesTheSingleProcessHaul) {
  // 1000 soups: 16 chunks, a few each, the last one short; the table names
  // the soups of the uncommon objects (the least of each), so it is
  // compared too, less its line of time.
  const std::vector<std::string> search = {"--count", "1000", "--seed", "mpi_", "--threads", "2"};
  std::vector<std::string> single = {"soup"};
  single.insert(single.end(), search.begin(), search.end());
  auto json = single;
  json.push_back("--json");
  const ProgramRun alone = run_program(dir.path(), json);
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_NE(alone.out.find("\"xs4_33\""), std::string::npos);
  const ProgramRun table = run_program(dir.path(), single);
  ASSERT_EQ(table.status, 0) << table.err;
  auto untimed = [](const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("time:", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  for (int ranks : {2, 3}) {
    auto with_json = search;
    with_json.push_back("--json");
    const ProgramRun r = run_mpi(ranks, with_json, "soup");
    ASSERT_EQ(r.status, 0) << ranks << " ranks\n" << r.err;
    EXPECT_EQ(r.out, alone.out) << ranks << " ranks";
    EXPECT_EQ(r.err, "") << ranks << " ranks";
    const ProgramRun t = run_mpi(ranks, search, "soup");
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(untimed(t.out), untimed(table.out)) << ranks << " ranks";
  }
}

TEST_F(MpiSoup, OneNamedSoupIsRankZerosAlone) {
  const ProgramRun alone = run_program(dir.path(), {"soup", "--one", "mpi_7", "--json"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const ProgramRun r = run_mpi(3, {"--one", "mpi_7", "--json"}, "soup");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, alone.out);
}

TEST_F(MpiSoup, ARankKilledThenResumedFromTheCheckpoint) {
  const std::vector<std::string> search = {"--count", "6000",      "--seed", "mpick_",
                                           "--json",  "--threads", "1"};
  std::vector<std::string> single = {"soup"};
  single.insert(single.end(), search.begin(), search.end());
  const ProgramRun alone = run_program(dir.path(), single);
  ASSERT_EQ(alone.status, 0) << alone.err;

  std::vector<std::string> job_args = search;
  for (const char* arg : {"--checkpoint", "soup.ckpt", "--checkpoint-every", "0.02"}) {
    job_args.emplace_back(arg);
  }
  Program job(dir.path(), mpirun(3, job_args, "soup"), "", TESSARWICK_MPIEXEC);
  // Wait for a first checkpoint (up to a minute on a loaded machine), then
  // kill one of the ranks.
  const std::filesystem::path checkpoint = dir.path() / "soup.ckpt";
  if (!first_checkpoint(job, checkpoint)) {
    const ProgramRun done = job.wait();
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, alone.out);
    GTEST_SKIP() << "the search was done before a checkpoint was seen";
  }
  const pid_t victim = last_rank(job.pid());
  ASSERT_GT(victim, 0) << "no rank found";
  kill(victim, SIGKILL);
  const ProgramRun failed = job.wait();
  // The job may have finished before the kill on a fast machine; either way
  // the resumed search gives the whole haul.
  if (failed.status == 0) {
    EXPECT_EQ(failed.out, alone.out);
    GTEST_SKIP() << "the job was done before a rank was killed";
  }
  ASSERT_TRUE(std::filesystem::exists(checkpoint));
  const std::string saved = read_file(checkpoint);
  EXPECT_NE(saved.find("chunks "), std::string::npos);

  job_args.erase(job_args.end() - 2, job_args.end());
  const ProgramRun resumed = run_mpi(3, job_args, "soup");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, alone.out);
  EXPECT_FALSE(std::filesystem::exists(checkpoint)) << "removed once the search is done";
}

}  // namespace
