// Tests of PlcLink.cs, compiled by Mono's mcs and run by mono against
// libplclink.so and the simulator (or another driver). One group per process,
// since the library and the simulator keep process-wide state:
//   main     PLCSIM_CONFIG names the file this program writes first
//   sticky   PLCLINK_DRIVER names a driver that keeps its answer after a fetch
//   nodriver PLCLINK_DRIVER names a driver file that does not exist
//   missing  plclink.dll cannot be found, or is not a library
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using PlcLinkNet;

static class PlcLinkTests
{
    const string Hsl = "HSL,0,254,0,0,0";
    const string Plain = "SIM,0,254,0,0,0";

    static string tracePath;

    static readonly byte[] Answer128 = Enumerable.Range(0, 128).Select(i => (byte)i).ToArray();

    static string Config()
    {
        var text = new StringBuilder();
        text.AppendLine("36 06 => 66 06 00 2A");
        text.AppendLine("37 => FF 01");
        text.AppendLine("38 => none");
        text.AppendLine("39 => " + string.Join(" ", Answer128.Select(b => b.ToString("X2"))));
        text.AppendLine("* => echo");
        text.AppendLine("delay 5");
        text.AppendLine("trace " + tracePath);
        return text.ToString();
    }

    // ---- a small harness -------------------------------------------------

    static int failures;

    static void Check(bool condition, string what)
    {
        if (!condition)
        {
            throw new Exception("check failed: " + what);
        }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
        {
            throw new Exception(what + ": expected " + expected + ", got " + actual);
        }
    }

    static void Bytes(byte[] expected, byte[] actual, string what)
    {
        if (!expected.SequenceEqual(actual))
        {
            throw new Exception(what + ": expected " + BitConverter.ToString(expected) + ", got " +
                                BitConverter.ToString(actual));
        }
    }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            return e;
        }
        catch (Exception e)
        {
            throw new Exception(what + ": expected " + typeof(T).Name + ", got " + e);
        }
        throw new Exception(what + ": expected " + typeof(T).Name + ", nothing was thrown");
    }

    static PlcLinkException Fails(short code, string entry, Action action)
    {
        var e = Throws<PlcLinkException>(action, entry + " " + code);
        Equal(code, e.Code, "code");
        Equal(entry, e.Entry, "entry of " + e.Message);
        Equal(PlcLinkException.MeaningOf(entry, code), e.Meaning, "meaning");
        Check(e.Message.Contains(e.Meaning), "the message says the meaning: " + e.Message);
        return e;
    }

    static void Run(string name, Action test)
    {
        var clock = System.Diagnostics.Stopwatch.StartNew();
        try
        {
            test();
            Console.WriteLine("PASS " + name + " (" + clock.ElapsedMilliseconds + " ms)");
        }
        catch (Exception e)
        {
            failures++;
            Console.WriteLine("FAIL " + name + ": " + e);
        }
        // Whatever a test left open, the next one starts closed.
        try
        {
            PlcLinkNative.Close_Unite();
        }
        catch (DllNotFoundException)
        {
        }
    }

    static byte[] B(params int[] values)
    {
        return values.Select(v => (byte)v).ToArray();
    }

    static string TraceSince(long offset)
    {
        using (var stream = new FileStream(tracePath, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        {
            stream.Seek(offset, SeekOrigin.Begin);
            return new StreamReader(stream).ReadToEnd();
        }
    }

    static long TraceLength()
    {
        return File.Exists(tracePath) ? new FileInfo(tracePath).Length : 0;
    }

    // ---- the groups --------------------------------------------------------

    static void Main_Group()
    {
        string config = Environment.GetEnvironmentVariable("PLCSIM_CONFIG");
        Check(!string.IsNullOrEmpty(config), "PLCSIM_CONFIG is set");
        tracePath = Path.Combine(Path.GetDirectoryName(Path.GetFullPath(config)), "dotnet-trace.txt");
        File.Delete(config);
        File.Delete(tracePath);
        File.WriteAllText(config, Config());

        Run("record layout as the header's", () =>
        {
            var type = typeof(PlcLinkNative.MessageRecord);
            Equal(1028, Marshal.SizeOf(type), "size");
            Equal(0, (int)Marshal.OffsetOf(type, "Capacity"), "Capacity");
            Equal(2, (int)Marshal.OffsetOf(type, "Length"), "Length");
            Equal(4, (int)Marshal.OffsetOf(type, "Data"), "Data");
        });

        Run("identity and placeholders", () =>
        {
            Equal((short)10, PlcLinkNative.Get_Ident(), "Get_Ident");
            Equal(0, PlcLinkNative.HPFS_Req(7), "HPFS_Req");
            Equal(0, PlcLinkNative.HPFS_Req2(-7), "HPFS_Req2");
            Equal(0, PlcLinkNative.HPFS_Req3(1, 2), "HPFS_Req3");
        });

        Run("every exchange entry through the declarations", () =>
        {
            byte[] tool = Encoding.ASCII.GetBytes(Hsl + "\0");
            Equal((short)0, PlcLinkNative.SetPLCTool(tool), "SetPLCTool");
            Equal("HSL 0.254.0.0.0\0", Encoding.ASCII.GetString(tool), "the text as the library rewrote it");
            short port;
            Equal((short)0, PlcLinkNative.Get_Port(out port), "Get_Port");
            Check(port >= 1 && port <= 16, "port 1 to 16");
            var request = PlcLinkNative.MessageRecord.Create();
            var answer = PlcLinkNative.MessageRecord.Create();
            request.Length = 2;
            request.Data[0] = 0x36;
            request.Data[1] = 0x06;

            Equal((short)0, PlcLinkNative.UNITO(port, ref request), "UNITO");
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI(port, ref answer), "UNITI");
            Equal((ushort)4, answer.Length, "UNITI answer length");
            Bytes(B(0x66, 0x06, 0x00, 0x2A), answer.Data.Take(4).ToArray(), "UNITI answer");

            Equal((short)0, PlcLinkNative.UNITO_TIMEOUT(port, ref request, 500), "UNITO_TIMEOUT");
            answer = PlcLinkNative.MessageRecord.Create();
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI_TIMEOUT(port, ref answer, 1000), "UNITI_TIMEOUT");
            Equal((ushort)4, answer.Length, "UNITI_TIMEOUT answer length");

            int before = (ushort)PlcLinkNative.UNITObis(-1);
            Equal((short)0, PlcLinkNative.UNITObis(port), "UNITObis resends the short request");
            Equal(before + 1, (int)(ushort)PlcLinkNative.UNITObis(-1), "UNITObis(-1) counts the resend");
            answer = PlcLinkNative.MessageRecord.Create();
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI_2(port, ref answer, 0x66), "UNITI_2");
            Bytes(B(0x66, 0x06, 0x00, 0x2A), answer.Data.Take(answer.Length).ToArray(), "UNITI_2 answer");

            request.Length = 3;
            request.Data[0] = 0x40;
            Equal((short)0, PlcLinkNative.UNITOL(port, ref request), "UNITOL");
            answer = PlcLinkNative.MessageRecord.Create();
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI(port, ref answer), "UNITI after UNITOL");
            Bytes(B(0x40, 0x06, 0x00), answer.Data.Take(answer.Length).ToArray(), "echo of the long request");

            Equal((short)107, PlcLinkNative.UNITO(17, ref request), "UNITO on port 17");
            Equal((short)0, PlcLinkNative.Free_Port(port), "Free_Port");
            Equal((short)0, PlcLinkNative.Close_Unite(), "Close_Unite");
            Equal((short)2, PlcLinkNative.Get_Port(out port), "Get_Port once closed");
            Equal((short)0, PlcLinkNative.Open_Unite(), "Open_Unite");
            Equal((short)0, PlcLinkNative.ShutDownPCNC(), "ShutDownPCNC (no session to end natively)");
            Equal((short)0, PlcLinkNative.Close_Unite(), "Close_Unite");
        });

        Run("the tool text as the library rewrote it", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            {
                Equal("HSL 0.254.0.0.0", link.Tool, "Tool");
            }
            using (var link = PlcLink.OpenDefault())
            {
                Equal(null, link.Tool, "the default link has no tool text");
            }
        });

        Run("a 1024-byte long request and a 128-byte answer", () =>
        {
            byte[] request = Enumerable.Range(0, 1024).Select(i => (byte)(i * 7 + 1)).ToArray();
            long mark = TraceLength();
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                Answer echo = port.Exchange(request, longRequest: true, wait: 2000);
                Bytes(request.Take(128).ToArray(), echo.Data, "the echo: the first 128 bytes");
                Check(TraceSince(mark).Contains("Drv_Send_Long port=" + port.Number + " count=1024"),
                      "the driver was handed all 1024 bytes");
                Answer full = port.Exchange(B(0x39));
                Bytes(Answer128, full.Data, "the 128-byte answer");
                Equal(PlcLinkResult.OK, full.Result, "its result");
                Fails(102, "UNITI_TIMEOUT", () => port.Exchange(B(0x39), wait: 20, room: 127));
                Fails(1, "UNITOL", () => port.Exchange(new byte[1025], longRequest: true));
                Fails(1, "UNITO", () => port.Exchange(new byte[129]));
                Fails(1, "UNITO_TIMEOUT", () => port.Exchange(new byte[129], sendTimeout: 10));
                Fails(2, "UNITO", () => port.Exchange(new byte[0]));
                Check(PlcLinkException.MeaningOf("UNITOL", 1) != PlcLinkException.MeaningOf("UNITO", 1),
                      "code 1 means something else for UNITOL");
            }
        });

        Run("146 is returned, not lost", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                Answer answer = port.Exchange(B(0x37, 0x00));
                Equal(PlcLinkResult.AnswerFF, answer.Result, "result");
                Check(answer.BeginsWithFF, "BeginsWithFF");
                Bytes(B(0xFF, 0x01), answer.Data, "the answer stands");
                answer = port.Exchange(B(0x37), expect: 0xFF);
                Check(answer.BeginsWithFF, "UNITI_2 passes 146 too");
            }
        });

        Run("103 at once on a plain driver, after the waits and a counted resend on HSL", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                int before = link.ResendCount;
                Fails(103, "UNITI", () => port.Exchange(B(0x38)));
                Equal(before, link.ResendCount, "no resend on a plain driver");
            }
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                int before = link.ResendCount;
                var clock = System.Diagnostics.Stopwatch.StartNew();
                Fails(103, "UNITI_TIMEOUT", () => port.Exchange(B(0x38), wait: 40));
                // Two waits of 40 ms on a millisecond tick: each at least 39 ms of real time.
                Check(clock.ElapsedMilliseconds >= 78, "two waits of 40 ms: " + clock.ElapsedMilliseconds);
                Equal(before + 1, link.ResendCount, "the resend is counted");
                Equal(link.ResendCount, (int)(ushort)PlcLinkNative.UNITObis(-1), "ResendCount is UNITObis(-1)");
                port.Send(B(0x36, 0x06));
                Fails(3, "UNITObis", () => port.Resend());
                port.Receive(wait: 2000);
                port.Resend();
                Equal(before + 3, link.ResendCount, "Resend counts, refused or not");
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.Receive(wait: 2000).Data, "the resent request's answer");
            }
        });

        Run("two threads exchange on two ports at once", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            using (var first = link.GetPort())
            using (var second = link.GetPort())
            {
                Check(first.Number != second.Number, "two ports");
                var errors = new List<Exception>();
                var start = new Barrier(2);
                Func<Port, byte, ThreadStart> work = (port, tag) => () =>
                {
                    try
                    {
                        start.SignalAndWait();
                        for (int i = 0; i < 25; i++)
                        {
                            byte[] request = B(0x50, tag, i);
                            Bytes(request, port.Exchange(request, wait: 2000).Data, "own answer on port " + port.Number);
                        }
                    }
                    catch (Exception e)
                    {
                        lock (errors) errors.Add(e);
                    }
                };
                var threads = new[] { new Thread(work(first, 1)), new Thread(work(second, 2)) };
                foreach (var t in threads) t.Start();
                foreach (var t in threads) t.Join();
                Check(errors.Count == 0, string.Join("; ", errors));
            }
        });

        Run("a failed exchange in using: the port is freed and the link closed", () =>
        {
            long mark = TraceLength();
            Port kept = null;
            Throws<PlcLinkException>(() =>
            {
                using (var link = PlcLink.Open(Plain))
                using (var port = link.GetPort())
                {
                    kept = port;
                    port.Exchange(B(0x38));
                }
            }, "the exchange's exception leaves the using blocks");
            string trace = TraceSince(mark);
            int release = trace.IndexOf("Drv_Release_Port port=" + kept.Number + " -> 0");
            int close = trace.LastIndexOf("Drv_Close -> 0");
            Check(release >= 0, "the port was released:\n" + trace);
            Check(close > release, "then the driver was closed:\n" + trace);
            short ignored;
            Equal((short)2, PlcLinkNative.Get_Port(out ignored), "the link is closed");
            Throws<ObjectDisposedException>(() => kept.Exchange(B(0x36)), "a freed port");
            using (var again = PlcLink.Open(Plain))
            {
                Equal(kept.Number, again.GetPort().Number, "the same port is free again");
            }
        });

        Run("disposing the link frees the ports still held", () =>
        {
            long mark = TraceLength();
            var link = PlcLink.Open(Plain);
            Port a = link.GetPort(), b = link.GetPort();
            link.Dispose();
            string trace = TraceSince(mark);
            Check(trace.Contains("Drv_Release_Port port=" + a.Number + " -> 0") &&
                  trace.Contains("Drv_Release_Port port=" + b.Number + " -> 0"), "both released:\n" + trace);
            link.Dispose();
            Throws<ObjectDisposedException>(() => link.GetPort(), "GetPort on a closed link");
            Throws<ObjectDisposedException>(() => Console.WriteLine(link.ResendCount), "ResendCount on a closed link");
        });

        Run("opening errors leave nothing open", () =>
        {
            var e = Fails(-1, "SetPLCTool", () => PlcLink.Open("FIP,1,2"));
            Check(e.Meaning.Contains("network tool text"), e.Meaning);
            Equal(PlcLinkResult.OpenFailed, e.Result, "Result");
            using (var link = PlcLink.Open(Plain))
            {
                Throws<InvalidOperationException>(() => PlcLink.OpenDefault(), "a second link");
                Throws<ArgumentException>(() => link.GetPort().Exchange(B(1), longRequest: true, sendTimeout: 5),
                                          "UNITOL has no time-out");
            }
            Throws<ArgumentNullException>(() => PlcLink.Open(null), "no tool text");
        });

        Run("meanings told apart per entry", () =>
        {
            Check(PlcLinkException.MeaningOf("Get_Port", 3) != PlcLinkException.MeaningOf("UNITO", 3), "3");
            Check(PlcLinkException.MeaningOf("Free_Port", 1) != PlcLinkException.MeaningOf("UNITO", 1), "1");
            Check(PlcLinkException.MeaningOf("Open_Unite", -1) != PlcLinkException.MeaningOf("SetPLCTool", -1), "-1");
            Check(PlcLinkException.MeaningOf("UNITI", 6) != PlcLinkException.MeaningOf("UNITO", 6), "6");
            Equal("the driver's own result of the resend", PlcLinkException.MeaningOf("UNITObis", 5), "UNITObis 5");
            Equal("a result this entry is not known to give", PlcLinkException.MeaningOf("UNITI", 5), "UNITI 5");
            Equal("the port number is outside 1 to 16", PlcLinkException.MeaningOf("UNITObis", 107), "UNITObis 107");
        });
    }

    static void Sticky_Group()
    {
        Run("the driver swapped: 104 when a second answer does not fit either", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                Bytes(B(0xAA, 0xBB, 0xCC), port.Exchange(B(0x36, 0x06)).Data, "the other driver's answer");
                Fails(104, "UNITI", () => port.Exchange(B(0x36), room: 2));
                Fails(104, "UNITI_TIMEOUT", () => port.Exchange(B(0x36), wait: 10, room: 2));
            }
        });
    }

    static void No_Driver_Group()
    {
        Run("a driver that cannot be loaded: the opens fail, nothing crashes", () =>
        {
            Fails(-1, "SetPLCTool", () => PlcLink.Open(Hsl));
            Fails(-1, "Open_Unite", () => PlcLink.OpenDefault());
            short port;
            Equal((short)2, PlcLinkNative.Get_Port(out port), "Get_Port");
        });
    }

    static void Missing_Group()
    {
        Run("a missing or unusable DLL says what to copy where", () =>
        {
            var e = Throws<PlcLinkLoadException>(() => PlcLink.Open(Hsl), "Open");
            string text = e.Message;
            Check(text.Contains("plclink.dll"), "names the file: " + text);
            Check(text.Contains(IntPtr.Size == 8 ? "64-bit" : "32-bit"), "says the bitness: " + text);
            Check(text.Contains(AppDomain.CurrentDomain.BaseDirectory), "says where to copy: " + text);
            bool beside = File.Exists(Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "libplclink.so"));
            Check(text.Contains(beside ? "is there but cannot be loaded" : "it is not there"), "says what was found: " + text);
            Throws<PlcLinkLoadException>(() => PlcLink.OpenDefault(), "OpenDefault");
            Console.WriteLine(text);
        });
    }

    static void Windows_Wording_Group()
    {
        Run("on Windows the message names the build of the process's bitness", () =>
        {
            string directory = Path.GetTempPath();
            var wrong = new BadImageFormatException("An attempt was made to load a program with an incorrect format.");
            string x64 = PlcLink.LoadFailure(wrong, false, true, directory);
            Check(x64.Contains("64-bit (x64)") && x64.Contains("not one for a 64-bit process") &&
                  x64.Contains("x64 build (build/win64/bin/)") && x64.Contains(directory) &&
                  x64.Contains("X_UTW2.dll"), x64);
            string x86 = PlcLink.LoadFailure(new DllNotFoundException("plclink.dll"), false, false, directory);
            Check(x86.Contains("32-bit (x86)") && x86.Contains("x86 build (build/win32/bin/)") &&
                  x86.Contains(Path.Combine(directory, "plclink.dll")) && x86.Contains("it is not there"), x86);
            string entry = PlcLink.LoadFailure(new EntryPointNotFoundException("UNITOL"), false, true, directory);
            Check(entry.Contains("lacks an entry") && entry.Contains("UNITOL"), entry);
        });
    }

    static int Main(string[] args)
    {
        string group = args.Length > 0 ? args[0] : "";
        switch (group)
        {
            case "main": Main_Group(); Windows_Wording_Group(); break;
            case "sticky": Sticky_Group(); break;
            case "nodriver": No_Driver_Group(); break;
            case "missing": Missing_Group(); break;
            default:
                Console.WriteLine("usage: PlcLinkTests.exe main|sticky|nodriver|missing");
                return 2;
        }
        Console.WriteLine(failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 0 : 1;
    }
}
