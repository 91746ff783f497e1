package com.dwek.vnt.drivers.medialayer;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Calendar;
import java.util.Date;

/**
 * A Java host of the bridge over the simulated Bluetooth VCIs: exits non-zero when a check fails.
 * With the argument "missing" it only checks that CNX_Init gives 2 without libHalvo.so; with "usb"
 * it expects two simulated USB VCIs and no Bluetooth search; with "noclose" the adapter lacks
 * "CloseBtManager" and drops its connection after CNX_End.
 */
public final class BridgeHost {
    private static int failures = 0;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAILED: " + what);
        }
    }

    private static void expect(int code, int expected, String what) {
        check(code == expected, what + ": " + code + " instead of " + expected);
    }

    /** A date that keeps the values and the order of the setter calls. */
    private static final class RecordingDate extends Date {
        final StringBuilder calls = new StringBuilder();
        int year, month, day, hours, minutes, seconds;

        @Override
        public void setYear(int v) {
            calls.append("Y");
            year = v;
        }
        @Override
        public void setMonth(int v) {
            calls.append("M");
            month = v;
        }
        @Override
        public void setDate(int v) {
            calls.append("D");
            day = v;
        }
        @Override
        public void setHours(int v) {
            calls.append("h");
            hours = v;
        }
        @Override
        public void setMinutes(int v) {
            calls.append("m");
            minutes = v;
        }
        @Override
        public void setSeconds(int v) {
            calls.append("s");
            seconds = v;
        }
        boolean sameDay(Calendar c) {
            return year == c.get(Calendar.YEAR) && month == c.get(Calendar.MONTH) + 1 && day == c.get(Calendar.DAY_OF_MONTH);
        }
    }

    private static String recorded(String record) throws IOException {
        return record == null || !Files.exists(Path.of(record)) ? "" : Files.readString(Path.of(record));
    }

    // Waits until the link of index is no longer connected.
    private static boolean linkDown(int index) {
        long deadline = System.nanoTime() + 10_000_000_000L;
        int[] state = new int[1];
        while (System.nanoTime() < deadline) {
            if (MediaLayerNative.CNX_GetLinkState(index, 2, state) == 0 && state[0] == 2) return true;
            Thread.onSpinWait();
        }
        return false;
    }

    // The process's peak resident memory.
    private static long peakKiB() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmHWM:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        return 0;
    }

    // Two simulated USB VCIs are present: the enumeration lists them and does not search Bluetooth.
    private static void overUsb(String record) throws IOException {
        expect(MediaLayerNative.CNX_Init(0), 0, "Init");
        ArrayList<Object> list = new ArrayList<>();
        expect(MediaLayerNative.CNX_EnumDevice(null, 300, list), 0, "EnumDevice");
        check(list.size() == 2, "two USB VCIs, got " + list.size());
        check(!recorded(record).contains("timeout"), "no Bluetooth search");
        for (Object o : list) check(((CNX_DeviceDesc) o).linkType == 1, "link type USB");
        CNX_DeviceDesc vci = (CNX_DeviceDesc) list.get(0);
        check(vci.vendorId[3] == (byte) 0x9B && vci.productId[3] == 0x28, "USB ids");
        int[] handle = new int[1];
        expect(MediaLayerNative.CNX_AttachDevice(vci, 1, handle), 0, "attach USB");
        int[] sent = new int[1];
        expect(MediaLayerNative.CNX_SendData(handle[0], new int[] {-1, 256, 127}, sent), 0, "send USB");
        Object[] out = new Object[1];
        expect(MediaLayerNative.CNX_ReceiveData(handle[0], out, 3, 1000), 0, "receive USB");
        int[] got = out[0] instanceof int[] ? (int[]) out[0] : new int[0];
        check(got.length == 3 && got[0] == 0xFF && got[1] == 0 && got[2] == 127, "USB echo of {-1, 256, 127}");
        // A receive of Integer.MAX_VALUE bytes touches no more memory than arrives.
        long peakBefore = peakKiB();
        expect(MediaLayerNative.CNX_ReceiveData(handle[0], out, Integer.MAX_VALUE, 10), 0, "receive MAX_VALUE");
        check(out[0] instanceof int[] && ((int[]) out[0]).length == 0, "nothing of MAX_VALUE arrived");
        long growth = peakKiB() - peakBefore;
        check(growth < 1024 * 1024, "peak memory grew by " + growth + " KiB");
        CNX_Statistics stats = new CNX_Statistics();
        expect(MediaLayerNative.CNX_GetStatistics(handle[0], stats), 0, "USB statistics");
        check(stats.Speed == 480000.0 && stats.Rssi == 0x7FFFFFFF && stats.FramesSent == 1, "USB statistics fields");
        // A receive of 0 bytes answers an empty int[] and takes none of the bytes waiting.
        expect(MediaLayerNative.CNX_SendData(handle[0], new int[] {9}, sent), 0, "send 9 over USB");
        out[0] = null;
        expect(MediaLayerNative.CNX_ReceiveData(handle[0], out, 0, 10), 0, "receive 0 bytes over USB");
        check(out[0] instanceof int[] && ((int[]) out[0]).length == 0, "empty int[] for 0 bytes over USB");
        expect(MediaLayerNative.CNX_ReceiveData(handle[0], out, 1, 1000), 0, "receive the 9 over USB");
        check(out[0] instanceof int[] && ((int[]) out[0]).length == 1 && ((int[]) out[0])[0] == 9, "the 9 was kept");
        expect(MediaLayerNative.CNX_DetachDevice(handle[0]), 0, "detach USB");
        expect(MediaLayerNative.CNX_End(), 0, "End");
    }

    // The adapter lacks "CloseBtManager", so its thread outlives CNX_End: a connection it drops
    // afterwards must reach no unloaded code.
    private static void dropAfterEnd(String record) throws IOException {
        expect(MediaLayerNative.CNX_Init(0), 0, "Init");
        ArrayList<Object> list = new ArrayList<>();
        expect(MediaLayerNative.CNX_EnumDevice(null, 10, list), 0, "EnumDevice");
        check(list.size() == 2, "two Bluetooth VCIs, got " + list.size());
        int[] handle = new int[1];
        expect(MediaLayerNative.CNX_AttachDevice((CNX_DeviceDesc) list.get(0), 2, handle), 0, "attach");
        expect(MediaLayerNative.CNX_End(), 10, "End with an adapter that cannot be closed");
        Files.createFile(Path.of(System.getenv("HALVO_BT_SIM_DROP_FILE")));
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (!recorded(record).contains("disconnected") && System.nanoTime() < deadline) Thread.onSpinWait();
        check(recorded(record).contains("disconnected"), "the dropped connection was reported");
        expect(MediaLayerNative.CNX_Init(0), 0, "Init again");
        expect(MediaLayerNative.CNX_End(), 10, "End again");
    }

    public static void main(String[] args) throws IOException {
        String record = System.getenv("HALVO_BT_SIM_RECORD");
        if (record != null) Files.deleteIfExists(Path.of(record));
        String mode = args.length > 0 ? args[0] : "";
        if (mode.equals("missing")) {
            expect(MediaLayerNative.CNX_Init(0), 2, "Init without the module");
            expect(MediaLayerNative.CNX_SendData(1, new int[] {1}, new int[1]), 2, "Send without the module");
            System.exit(failures == 0 ? 0 : 1);
        }
        if (mode.equals("noclose")) {
            dropAfterEnd(record);
            System.out.println(failures == 0 ? "bridge host: all checks passed" : "bridge host: " + failures + " failed");
            System.exit(failures == 0 ? 0 : 1);
        }
        if (mode.equals("usb")) {
            overUsb(record);
            System.out.println(failures == 0 ? "bridge host: all checks passed" : "bridge host: " + failures + " failed");
            System.exit(failures == 0 ? 0 : 1);
        }
        check(MediaLayerNative.CnxStatusToString(0).isEmpty(), "text before Init");
        expect(MediaLayerNative.CNX_End(), 2, "End before Init");
        expect(MediaLayerNative.CNX_Init(0), 0, "Init");
        expect(MediaLayerNative.CNX_Init(0), 1, "second Init");
        check(MediaLayerNative.CnxStatusToString(6).equals("E_CNX_NO_CONNECTED_DEVICE"), "text of 6");

        ArrayList<Object> list = new ArrayList<>();
        expect(MediaLayerNative.CNX_EnumDevice(null, 300, list), 0, "EnumDevice");
        check(list.size() == 2, "two Bluetooth VCIs, got " + list.size());
        check(record != null && Files.readString(Path.of(record)).contains("timeout 44"), "timeout 300 reaches the adapter as 44");
        CNX_DeviceDesc vci = (CNX_DeviceDesc) list.get(0);
        CNX_DeviceDesc other = (CNX_DeviceDesc) list.get(1);
        check(vci.name.equals("079B0028ABCDEF01"), "name " + vci.name);
        check(vci.linkType == 2 && vci.vendorId[3] == (byte) 0x9B && vci.serialNumber[5] == (byte) 0xEF, "ids");
        // The filtered searches: byte arrays, and ids of which the low 32 bits count.
        ArrayList<Object> filtered = new ArrayList<>();
        expect(MediaLayerNative.CNX_EnumFilteredDevice(null, new byte[] {0, 0, 7, (byte) 0x9B}, new byte[] {0, 0, 0, 0x28}, 10,
                                                       filtered),
               0, "EnumFilteredDevice");
        check(filtered.size() == 1 && ((CNX_DeviceDesc) filtered.get(0)).name.equals(vci.name), "filtered by bytes");
        filtered.clear();
        expect(MediaLayerNative.CNX_EnumFilteredDeviceByIds(null, 0x1_0000_079BL, 0x28L, 10, filtered), 0,
               "EnumFilteredDeviceByIds");
        check(filtered.size() == 1 && ((CNX_DeviceDesc) filtered.get(0)).name.equals(vci.name), "filtered by ids");

        int[] handle = new int[1];
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, handle), 0, "attach");
        check(handle[0] == 1, "first index " + handle[0]);
        expect(MediaLayerNative.CNX_AttachDevice(other, 2, handle), 0, "attach other");
        check(handle[0] == 2, "second index " + handle[0]);
        expect(MediaLayerNative.CNX_DetachDevice(1), 0, "detach 1");
        expect(MediaLayerNative.CNX_DetachDevice(1), 5, "detach 1 again");
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, handle), 0, "attach again");
        check(handle[0] == 3, "third index " + handle[0]);
        int index = handle[0];
        int[] state = new int[1];
        expect(MediaLayerNative.CNX_GetLinkState(0, 2, state), 4, "index 0");
        expect(MediaLayerNative.CNX_GetLinkState(Integer.MAX_VALUE, 2, state), 4, "index MAX_VALUE");
        expect(MediaLayerNative.CNX_GetLinkState(index, 2, state), 0, "link state");
        check(state[0] == 1, "connected");

        int[] sent = new int[1];
        expect(MediaLayerNative.CNX_SendData(index, new int[] {-1, 1, 2}, sent), 0, "send");
        check(sent[0] == 3, "sent " + sent[0]);
        Object[] out = new Object[1];
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 3, 1000), 0, "receive");
        int[] got = (int[]) out[0];
        check(got.length == 3 && got[0] == 0xFF && got[1] == 1 && got[2] == 2, "echo of {-1, 1, 2}");
        check(recorded(record).contains("send ff0102\n"), "{-1, 1, 2} arrives at the VCI as ff 01 02");
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 1, 10), 0, "receive without data");
        check(((int[]) out[0]).length == 0, "empty int[]");
        out[0] = null;
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 0, 100), 0, "receive 0 bytes");
        check(out[0] instanceof int[] && ((int[]) out[0]).length == 0, "empty int[] for 0 bytes");
        CNX_Statistics stats = new CNX_Statistics();
        expect(MediaLayerNative.CNX_GetStatistics(index, stats), 0, "statistics");
        check(stats.FramesSent == 1 && stats.Speed == -1.0, "statistics fields");
        // An array that cannot hold the int[] is refused before any byte is taken.
        expect(MediaLayerNative.CNX_SendData(index, new int[] {7}, sent), 0, "send 7");
        try {
            expect(MediaLayerNative.CNX_ReceiveData(index, new String[1], 1, 1000), 4, "receive into a String[]");
        } catch (ArrayStoreException e) {
            check(false, "receive into a String[] threw " + e);
        }
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 1, 1000), 0, "receive after the refused one");
        check(((int[]) out[0]).length == 1 && ((int[]) out[0])[0] == 7, "the byte 7 was kept");

        Calendar before = Calendar.getInstance();
        RecordingDate date = new RecordingDate();
        MediaLayerNative.CNX_GetDate(date);
        Calendar after = Calendar.getInstance();
        check(date.calls.toString().equals("YMDhms"), "date setters in order: " + date.calls);
        check(date.sameDay(before) || date.sameDay(after),
              "four-digit year and month 1 to 12: " + date.year + "-" + date.month + "-" + date.day);
        check(date.month >= 1 && date.month <= 12 && date.hours >= 0 && date.hours < 24 && date.minutes >= 0
                  && date.minutes < 60 && date.seconds >= 0 && date.seconds < 61,
              "time fields");
        Date plain = new Date();
        MediaLayerNative.CNX_GetDate(plain);  // a plain Date takes the values as they are
        check(plain.getYear() >= 2000, "setYear got the four-digit year");

        // A link that went down gives 6 and leaves out as it was.
        expect(MediaLayerNative.CNX_SendData(index, new int[] {0x0B, 0xAD}, sent), 0, "send the dropping request");
        check(linkDown(index), "the link goes down");
        int[] untouched = new int[] {42};
        out[0] = untouched;
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 1, 10), 6, "receive on a down link");
        check(out[0] == untouched, "out untouched");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, sent), 6, "send on a down link");
        expect(MediaLayerNative.CNX_GetStatistics(index, stats), 6, "statistics on a down link");
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, handle), 0, "attach again after the drop");
        index = handle[0];
        check(index == 4, "fourth index " + index);

        // Hostile calls answer codes.
        expect(MediaLayerNative.CNX_SendData(index, null, sent), 3, "send null data");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, new int[0]), 4, "send short out");
        expect(MediaLayerNative.CNX_SendData(index, new int[0], sent), 4, "send nothing");
        expect(MediaLayerNative.CNX_ReceiveData(index, new Object[0], 1, 10), 4, "receive into nothing");
        expect(MediaLayerNative.CNX_ReceiveData(index, out, -1, 10), 4, "negative size");
        expect(MediaLayerNative.CNX_ReceiveData(index, out, 1, -1), 4, "negative timeout");
        expect(MediaLayerNative.CNX_AttachDevice(null, 2, handle), 3, "attach null");
        expect(MediaLayerNative.CNX_AttachDevice(vci, 2, new int[0]), 4, "attach short out");
        CNX_DeviceDesc broken = new CNX_DeviceDesc();
        broken.id = new byte[2];
        expect(MediaLayerNative.CNX_AttachDevice(broken, 2, handle), 4, "attach short id");
        expect(MediaLayerNative.CNX_EnumDevice(new Object[] {"x"}, 10, list), 4, "filter of a String");
        expect(MediaLayerNative.CNX_EnumDevice(new Object[] {new byte[1]}, 10, list), 4, "short filter");
        expect(MediaLayerNative.CNX_EnumFilteredDevice(null, new byte[1], new byte[4], 10, list), 4, "short vendor");
        expect(MediaLayerNative.CNX_EnumDevice(null, 10, null), 3, "null list");
        expect(MediaLayerNative.CNX_GetStatistics(index, null), 3, "null statistics");

        expect(MediaLayerNative.CNX_End(), 0, "End");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, sent), 2, "send after End");
        check(MediaLayerNative.CnxStatusToString(0).isEmpty(), "text after End");
        expect(MediaLayerNative.CNX_Init(0), 0, "Init again");
        expect(MediaLayerNative.CNX_SendData(index, new int[] {1}, sent), 5, "stale index after End");
        expect(MediaLayerNative.CNX_End(), 0, "End again");
        System.out.println(failures == 0 ? "bridge host: all checks passed" : "bridge host: " + failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
