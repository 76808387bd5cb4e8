// A machine busy with other work, for the loaded variants of the benchmarks:
// two busy loops, each pinned to one of two processors, with every process
// and thread of the app pinned to the same two for the time of the run. The
// app then shares both of its cores with programs that never sleep, on a
// machine of any size.
import { execFileSync, spawn } from "node:child_process";
import { availableParallelism } from "node:os";

const CORES = ["0", "1"];

// The process and every process descended from it.
function tree(pid) {
  let children = [];
  try {
    children = execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch {
    // pgrep answers 1 when there is none.
  }
  return [String(pid), ...children.flatMap(tree)];
}

// The processor list a process may run on ("0-7"), to give it back afterwards.
const affinityOf = (pid) => execFileSync("taskset", ["-p", "-c", pid], { encoding: "utf8" }).trim().split(": ").pop();
const pin = (pid, list) => execFileSync("taskset", ["-a", "-p", "-c", list, pid], { stdio: "ignore" });

// Runs `run()` while two busy loops load the two cores the app (its processes
// `pids` and their descendants) is pinned to; answers what `run()` answers.
export async function withBusyCores(pids, run) {
  if (availableParallelism() < CORES.length) throw new Error(`the loaded runs need ${CORES.length} processors`);
  const processes = pids.flatMap(tree);
  const before = new Map(processes.map((pid) => [pid, affinityOf(pid)]));
  const loops = CORES.map((core) =>
    spawn("taskset", ["-c", core, "sh", "-c", "while :; do :; done"], { stdio: "ignore" }),
  );
  try {
    for (const pid of processes) pin(pid, CORES.join(","));
    // The loops are running once the scheduler has given them a turn or two.
    await new Promise((resolve) => setTimeout(resolve, 300));
    return await run();
  } finally {
    for (const loop of loops) loop.kill("SIGKILL");
    for (const [pid, list] of before) {
      try {
        pin(pid, list);
      } catch {
        // The process has ended.
      }
    }
  }
}
