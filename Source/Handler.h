#ifndef TESSARWICK_HANDLER_H
#define TESSARWICK_HANDLER_H

#include <string>

class TABLE;

// The one running instance of the engine: it opens the log, announces the
// program, owns the pool of tables for the whole run and tears everything
// down. All its data is static, so a HANDLER object only marks the extent of
// the run: its destruction ends it.
//
// The pool hands tables out by index (0 .. nb_map - 1). An index stays valid
// for map() and release_map() from the acquire_map() that returned it until
// its release_map(). The pool never shrinks, reorders or moves a table.
// Outside a run (before init() or after deinit()) every pool operation is
// refused with an error entry.
//
// The run belongs to the handler whose init() started it: destroying another
// handler (one never started, or refused because a run was going) leaves it
// alone.
class HANDLER {
 public:
  HANDLER() = default;
  ~HANDLER();
  HANDLER(const HANDLER&) = delete;
  HANDLER& operator=(const HANDLER&) = delete;

  // Starts the run: the log, the banner, a pool of two tables.
  bool init();
  // Ends the run: destroys the pool, writes the closing lines, closes the log.
  // Only the first call after a start does anything.
  void deinit();
  bool init_allocator(int nbmap);

  // Settings for the next init(): the size of the pool's tables (100 x 100
  // unless set) and the log file ("./log.txt" unless set; "" for no file).
  static void set_map_size(int width, int height);
  static void set_log_file(const std::string& path);

  // A free table, cleared to dead cells (its clip box is kept); the pool grows
  // by one table when none is free. -1 outside a run.
  static int acquire_map();
  static void release_map(int index);
  // The table at `index` while it is handed out; nullptr otherwise.
  static TABLE* map(int index);
  static void clear_all_map();

  // Sets NumbToLive / NumbToStay from a rulestring ("B3/S23", "b36s23",
  // "23/3"); on a bad rule logs an error entry and changes nothing.
  static bool unpack_rule(const std::string& rule);
  // Reads a rulestring as unpack_rule() does into `born` and `stays` (nine
  // entries each, indexed by the count of live neighbours), without applying
  // it or writing to the log. False when it is not a rulestring.
  static bool read_rule(const std::string& rule, bool born[9], bool stays[9]);
  // The rule in force, in the B/S form ("B3/S23").
  static std::string rule_string();
  // Reads a command file (see README.md); applies it only when it is wholly good.
  static bool load_cmd_file(const std::string& path);

 private:
  // Destroys every table and both arrays (what clear_all_map() does in a run).
  static void destroy_pool();

  static bool working;
  static int MAP_MAX_X;
  static int MAP_MAX_Y;
  static int MAP_KEY_X;
  static int MAP_KEY_Y;
  static char MAP_SYM;
  static int MAP_NB_GEN;
  static int nb_map;
  static TABLE** map_tabl;
  static bool* map_occupation;
  static std::string log_file_name;
  static const HANDLER* owner;  // the handler whose init() made the log
};

#endif  // TESSARWICK_HANDLER_H
