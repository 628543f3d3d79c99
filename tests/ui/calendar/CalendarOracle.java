// Draws the events programme of a range of days the way the game server's events mod does, with
// java.util.Random itself, so the page component can be compared with the real generator.
//
// Input (standard input), one record per line:
//   S <slot index> <ISO weekdays comma-separated, or -> <entry> <entry> ...   (entry: id or id/variant)
//   E <event id> <weight> [<variant id>:<weight> ...]
//   R <first epoch day> <last epoch day>
// Output: one line per day, "<epoch day>" then " <HH:MM>=<id>[/<variant>][!]" per occurrence in start
// order ("!" marks a forced variant).
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;

public class CalendarOracle {
  record Variant(String id, int weight) {}
  record Event(String id, int weight, List<Variant> variants) {}
  record Entry(String id, String forced) {}
  record Slot(int index, String time, Set<Integer> days, List<Entry> entries) {}
  record Occ(int start, String text) {}

  static <T> T pick(Random rng, List<T> list, java.util.function.ToIntFunction<T> weight) {
    if (list.isEmpty()) return null;
    int total = 0;
    for (T t : list) total += Math.max(1, weight.applyAsInt(t));
    int r = (int) Math.floor(rng.nextDouble() * total);
    for (T t : list) {
      r -= Math.max(1, weight.applyAsInt(t));
      if (r < 0) return t;
    }
    return list.get(list.size() - 1);
  }

  public static void main(String[] args) throws Exception {
    List<Slot> slots = new ArrayList<>();
    Map<String, Event> events = new LinkedHashMap<>();
    long from = 0, to = -1;
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    for (String line; (line = in.readLine()) != null; ) {
      String[] f = line.trim().split(" ");
      switch (f[0]) {
        case "S" -> {
          Set<Integer> days = new HashSet<>();
          if (!f[3].equals("-")) for (String d : f[3].split(",")) days.add(Integer.parseInt(d));
          List<Entry> entries = new ArrayList<>();
          Set<String> seen = new HashSet<>();
          for (int i = 4; i < f.length; i++) {
            int k = f[i].indexOf('/');
            String id = k < 0 ? f[i] : f[i].substring(0, k);
            if (seen.add(id)) entries.add(new Entry(id, k < 0 ? null : f[i].substring(k + 1)));
          }
          slots.add(new Slot(Integer.parseInt(f[1]), f[2], days, entries));
        }
        case "E" -> {
          List<Variant> vs = new ArrayList<>();
          for (int i = 3; i < f.length; i++) {
            String[] p = f[i].split(":");
            vs.add(new Variant(p[0], Integer.parseInt(p[1])));
          }
          events.put(f[1], new Event(f[1], Integer.parseInt(f[2]), vs));
        }
        case "R" -> {
          from = Long.parseLong(f[1]);
          to = Long.parseLong(f[2]);
        }
        default -> {}
      }
    }
    StringBuilder out = new StringBuilder();
    for (long day = from; day <= to; day++) {
      int weekday = (int) Math.floorMod(day + 3, 7L) + 1;
      Set<String> drawn = new HashSet<>();
      Set<String> usedVariants = new HashSet<>();
      List<Occ> occs = new ArrayList<>();
      for (Slot slot : slots) {
        if (!slot.days().isEmpty() && !slot.days().contains(weekday)) continue;
        Random rng = new Random(day * 1_000_003L + slot.index() * 7_919L + 42L);
        List<Entry> candidates = new ArrayList<>();
        for (Entry e : slot.entries()) if (events.containsKey(e.id())) candidates.add(e);
        List<Entry> fresh = new ArrayList<>();
        for (Entry e : candidates) if (!drawn.contains(e.id())) fresh.add(e);
        Entry chosen = pick(rng, fresh.isEmpty() ? candidates : fresh, e -> events.get(e.id()).weight());
        if (chosen == null) continue;
        Event ev = events.get(chosen.id());
        drawn.add(ev.id());
        String text = slot.time() + "=" + ev.id();
        if (!ev.variants().isEmpty()) {
          Variant v = null;
          boolean forced = false;
          if (chosen.forced() != null) {
            for (Variant c : ev.variants()) if (c.id().equals(chosen.forced())) v = c;
            forced = v != null;
          }
          if (v == null) {
            List<Variant> free = new ArrayList<>();
            for (Variant c : ev.variants()) if (!usedVariants.contains(ev.id() + "/" + c.id())) free.add(c);
            v = pick(rng, free.isEmpty() ? ev.variants() : free, Variant::weight);
          }
          usedVariants.add(ev.id() + "/" + v.id());
          text += "/" + v.id() + (forced ? "!" : "");
        }
        String[] hm = slot.time().split(":");
        occs.add(new Occ(Integer.parseInt(hm[0]) * 60 + Integer.parseInt(hm[1]), text));
      }
      occs.sort((a, b) -> Integer.compare(a.start(), b.start()));
      out.append(day);
      for (Occ o : occs) out.append(' ').append(o.text());
      out.append('\n');
    }
    System.out.print(out);
  }
}
