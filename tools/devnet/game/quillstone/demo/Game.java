package quillstone.demo;

import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Stand-in for the game on the local network. It prints what it was started with, checks that
 * every class-path entry exists, asks the quick-play server for its status when one is given,
 * and exits 0, or with the code written in demo-exit-code.txt in its working folder.
 */
public final class Game {
    private Game() {}

    public static void main(String[] args) throws Exception {
        System.out.println("Quillstone demo game, Java " + System.getProperty("java.version"));
        for (String a : args) System.out.println("arg: " + a);
        String classPath = System.getProperty("java.class.path", "");
        int missing = 0;
        for (String entry : classPath.split(File.pathSeparator)) {
            if (entry.isEmpty()) continue;
            boolean ok = new File(entry).isFile();
            System.out.println((ok ? "cp ok: " : "cp MISSING: ") + entry);
            if (!ok) missing++;
        }
        if (missing > 0) {
            System.err.println(missing + " class-path entries are missing");
            System.exit(3);
        }
        String server = valueAfter(args, "--quickPlayMultiplayer");
        if (server != null && !server.isEmpty()) {
            String status = ping(server);
            System.out.println("server status: " + status);
            if (status == null) System.exit(4);
        }
        Path exitFile = Path.of("demo-exit-code.txt");
        int code = 0;
        if (Files.exists(exitFile)) code = Integer.parseInt(Files.readString(exitFile).trim());
        System.out.println("exit " + code);
        System.exit(code);
    }

    private static String valueAfter(String[] args, String name) {
        for (int i = 0; i + 1 < args.length; i++) if (args[i].equals(name)) return args[i + 1];
        return null;
    }

    // The local network maps the servers' public names to loopback ports in its override file.
    private static InetSocketAddress resolve(String hostPort) throws IOException {
        String file = System.getenv("QUILLSTONE_DEVNET");
        if (file != null && !file.isEmpty()) {
            String json = Files.readString(Path.of(file));
            Matcher m = Pattern.compile("\"" + Pattern.quote(hostPort) + "\"\\s*:\\s*\"([^\"]+)\"").matcher(json);
            if (m.find()) hostPort = m.group(1);
        }
        int colon = hostPort.lastIndexOf(':');
        return new InetSocketAddress(hostPort.substring(0, colon), Integer.parseInt(hostPort.substring(colon + 1)));
    }

    private static String ping(String hostPort) {
        try (Socket s = new Socket()) {
            InetSocketAddress addr = resolve(hostPort);
            s.connect(addr, 3000);
            s.setSoTimeout(3000);
            DataOutputStream out = new DataOutputStream(s.getOutputStream());
            DataInputStream in = new DataInputStream(s.getInputStream());
            ByteArrayOutputStream hs = new ByteArrayOutputStream();
            DataOutputStream h = new DataOutputStream(hs);
            h.writeByte(0);
            writeVarInt(h, 767);
            byte[] host = hostPort.substring(0, hostPort.lastIndexOf(':')).getBytes(StandardCharsets.UTF_8);
            writeVarInt(h, host.length);
            h.write(host);
            h.writeShort(addr.getPort());
            writeVarInt(h, 1);
            writeVarInt(out, hs.size());
            out.write(hs.toByteArray());
            out.writeByte(1);
            out.writeByte(0);
            readVarInt(in);
            readVarInt(in);
            int len = readVarInt(in);
            byte[] body = new byte[len];
            in.readFully(body);
            return new String(body, StandardCharsets.UTF_8);
        } catch (IOException e) {
            System.err.println("status request failed: " + e);
            return null;
        }
    }

    private static void writeVarInt(DataOutputStream out, int v) throws IOException {
        while ((v & ~0x7F) != 0) {
            out.writeByte((v & 0x7F) | 0x80);
            v >>>= 7;
        }
        out.writeByte(v);
    }

    private static int readVarInt(DataInputStream in) throws IOException {
        int v = 0, shift = 0;
        while (true) {
            int b = in.readUnsignedByte();
            v |= (b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
            shift += 7;
            if (shift > 35) throw new IOException("varint too long");
        }
    }
}
