// PlcLink.cs: the C# binding of plclink.dll. C# 7.3, so that this one file
// compiles for .NET Framework 4.x and for .NET 6 and later. Add it to the
// host's project and put plclink.dll of the process's bitness, and the
// driver X_UTW2.dll, beside the program.
//
//   using (var link = PlcLink.Open("HSL,0,254,0,0,0"))
//   using (var port = link.GetPort())
//   {
//       Answer answer = port.Exchange(new byte[] { 0x36, 0x06 });
//   }
//
// PlcLinkNative holds the 17 entries as the DLL exports them; the rest is
// the idiomatic layer over them.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace PlcLinkNet
{
    /// <summary>The result codes, with the names of plclink.h (PLCLINK_NO_ANSWER is NoAnswer).</summary>
    public enum PlcLinkResult : short
    {
        OK = 0,
        OpenFailed = -1,
        TooLong = 1,
        ReleaseRefused = 1,
        NotOpen = 2,
        EmptyRequest = 2,
        NoPort = 3,
        Outstanding = 3,
        DriverRefused = 6,
        ResendRefused = 101,
        RefetchFailed = 102,
        NoAnswer = 103,
        DoesNotFit = 104,
        PortBusy = 105,
        BadPort = 107,
        AnswerFF = 146,
    }

    /// <summary>The entries of plclink.dll, declared as the DLL exports them.</summary>
    public static class PlcLinkNative
    {
        /// <summary>The DLL's name. Mono on Linux maps it to libplclink.so with a dllmap.</summary>
        public const string Library = "plclink.dll";

        public const int ShortData = 128;
        public const int LongData = 1024;

        /// <summary>
        /// The host's record for a request or an answer: no gaps, little-endian. For an
        /// answer, Capacity counts the bytes after it (2 for Length plus the room for data).
        /// </summary>
        [StructLayout(LayoutKind.Sequential, Pack = 1)]
        public struct MessageRecord
        {
            public ushort Capacity;
            public ushort Length;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = LongData)]
            public byte[] Data;

            /// <summary>A record with its 1024 data bytes allocated, all zero.</summary>
            public static MessageRecord Create()
            {
                return new MessageRecord { Data = new byte[LongData] };
            }
        }

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Get_Ident();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Open_Unite();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Close_Unite();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Get_Port(out short port);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Free_Port(short port);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITO(short port, [In] ref MessageRecord request);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITI(short port, ref MessageRecord answer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int HPFS_Req(int unused);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int HPFS_Req2(int unused);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int HPFS_Req3(int unused1, int unused2);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITObis(short port);

        /// <summary>tool: the ANSI text ending in a 0 byte; the library rewrites it in place.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short SetPLCTool([In, Out] byte[] tool);

        /// <summary>Closes the driver and logs the user off Windows.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int ShutDownPCNC();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITI_2(short port, ref MessageRecord answer, int code);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITI_TIMEOUT(short port, ref MessageRecord answer, uint timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITO_TIMEOUT(short port, [In] ref MessageRecord request, int timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITOL(short port, [In] ref MessageRecord request);
    }

    /// <summary>A non-zero result of an entry (146 is not one: see Answer).</summary>
    public sealed class PlcLinkException : Exception
    {
        public short Code { get; }
        public PlcLinkResult Result { get { return (PlcLinkResult)Code; } }
        public string Entry { get; }
        public string Meaning { get; }

        public PlcLinkException(string entry, short code)
            : base(entry + ": " + code + " " + MeaningOf(entry, code))
        {
            Entry = entry;
            Code = code;
            Meaning = MeaningOf(entry, code);
        }

        private const string Senders = "UNITO UNITO_TIMEOUT UNITOL";
        private const string Receivers = "UNITI UNITI_2 UNITI_TIMEOUT";

        // Where one code means two things, the entry tells them apart.
        private static readonly Tuple<string, short, string>[] Meanings =
        {
            Tuple.Create("SetPLCTool", (short)-1, "the driver refused to open, or the network tool text lacks a complete address"),
            Tuple.Create("Open_Unite", (short)-1, "the driver refused to open"),
            Tuple.Create("UNITO UNITO_TIMEOUT", (short)1, "the request is longer than 128 bytes"),
            Tuple.Create("UNITOL", (short)1, "the request is longer than 1024 bytes"),
            Tuple.Create("Free_Port", (short)1, "the driver refused to release the port"),
            Tuple.Create("Get_Port Free_Port", (short)2, "the link is not open"),
            Tuple.Create("UNITO", (short)2, "the request is empty"),
            Tuple.Create("Get_Port", (short)3, "the driver gave no port"),
            Tuple.Create(Senders + " UNITObis", (short)3, "the port still has an outstanding request"),
            Tuple.Create(Senders, (short)6, "the driver refused the request"),
            Tuple.Create("UNITI UNITI_TIMEOUT", (short)6, "the driver refused the fetch of the answer (or reported more than 128 bytes)"),
            Tuple.Create("UNITI_2", (short)6, "the driver refused the fetch of the answer, or the second fetch (or reported more than 128 bytes)"),
            Tuple.Create("UNITObis", (short)6, "the driver refused the resend"),
            Tuple.Create(Receivers, (short)101, "the HSL resend after a failed wait was refused"),
            Tuple.Create(Receivers, (short)102, "the answer did not fit the record and the wait or fetch for another one failed"),
            Tuple.Create(Receivers, (short)103, "no answer within the wait"),
            Tuple.Create(Receivers, (short)104, "the answer does not fit the host's record"),
            Tuple.Create("UNITO UNITOL UNITObis", (short)105, "the driver reports that the port cannot take a new request"),
            Tuple.Create(Senders + " " + Receivers + " UNITObis", (short)107, "the port number is outside 1 to 16"),
            Tuple.Create(Receivers, (short)146, "the answer begins with the byte 0xFF"),
        };

        /// <summary>What a result of an entry means, told apart per entry.</summary>
        public static string MeaningOf(string entry, short code)
        {
            foreach (var row in Meanings)
            {
                if (row.Item2 == code && Array.IndexOf(row.Item1.Split(' '), entry) >= 0)
                {
                    return row.Item3;
                }
            }
            return entry == "UNITObis" ? "the driver's own result of the resend" : "a result this entry is not known to give";
        }
    }

    /// <summary>plclink.dll is missing, of the wrong bitness, or lacks an entry.</summary>
    public sealed class PlcLinkLoadException : Exception
    {
        public PlcLinkLoadException(string message, Exception inner) : base(message, inner) { }
    }

    /// <summary>An answer: its bytes, and whether the library reported 146 (it begins with 0xFF).</summary>
    public sealed class Answer
    {
        public byte[] Data { get; }
        public PlcLinkResult Result { get; }
        public bool BeginsWithFF { get { return Result == PlcLinkResult.AnswerFF; } }

        public Answer(byte[] data, PlcLinkResult result)
        {
            Data = data;
            Result = result;
        }
    }

    /// <summary>Opens the link. One link is open in a process at a time.</summary>
    public static class PlcLink
    {
        private static readonly object Gate = new object();
        private static Link open;

        /// <summary>Opens the driver and station address of a tool text ("HSL,0,254,0,0,0") with SetPLCTool.</summary>
        public static Link Open(string tool)
        {
            if (tool == null)
            {
                throw new ArgumentNullException("tool");
            }
            // Latin-1 keeps every character up to 0xFF as one byte; the 0 ends the text.
            Encoding ansi = Encoding.GetEncoding(28591);
            byte[] text = new byte[ansi.GetByteCount(tool) + 1];
            ansi.GetBytes(tool, 0, tool.Length, text, 0);
            return OpenWith("SetPLCTool", () => PlcLinkNative.SetPLCTool(text), () =>
            {
                int end = Array.IndexOf(text, (byte)0);
                return ansi.GetString(text, 0, end < 0 ? text.Length : end);
            });
        }

        /// <summary>Opens the default link "com1: PLC Serial Link" with Open_Unite.</summary>
        public static Link OpenDefault()
        {
            return OpenWith("Open_Unite", PlcLinkNative.Open_Unite, () => null);
        }

        private static Link OpenWith(string entry, Func<short> call, Func<string> tool)
        {
            lock (Gate)
            {
                if (open != null)
                {
                    throw new InvalidOperationException("a link is already open in this process: dispose it first");
                }
                EnsureLoaded();
                short code = call();
                if (code != 0)
                {
                    throw new PlcLinkException(entry, code);
                }
                open = new Link(tool());
                return open;
            }
        }

        internal static void Closed(Link link)
        {
            lock (Gate)
            {
                if (open == link)
                {
                    open = null;
                }
            }
        }

        /// <summary>Binds every entry now; a missing or unfit DLL becomes a PlcLinkLoadException.</summary>
        public static void EnsureLoaded()
        {
            try
            {
                Marshal.PrelinkAll(typeof(PlcLinkNative));
                PlcLinkNative.Get_Ident();
            }
            catch (Exception e) when (e is DllNotFoundException || e is BadImageFormatException ||
                                      e is EntryPointNotFoundException)
            {
                bool unix = Environment.OSVersion.Platform == PlatformID.Unix ||
                            Environment.OSVersion.Platform == PlatformID.MacOSX;
                throw new PlcLinkLoadException(LoadFailure(e, unix, IntPtr.Size == 8, AppDomain.CurrentDomain.BaseDirectory), e);
            }
        }

        internal static string LoadFailure(Exception e, bool unix, bool bits64, string directory)
        {
            string file = unix ? "libplclink.so" : PlcLinkNative.Library;
            string beside = Path.Combine(directory, file);
            var text = new StringBuilder();
            text.Append(PlcLinkNative.Library).Append(" could not be used (").Append(e.GetType().Name)
                .Append(": ").Append(e.Message).Append("). ");
            text.Append("This process is ").Append(bits64 ? "64-bit (x64)" : "32-bit (x86)").Append(". ");
            if (e is EntryPointNotFoundException)
            {
                text.Append("The DLL that was loaded lacks an entry: it is not plclink.dll or an older one. ");
            }
            else if (e is BadImageFormatException)
            {
                text.Append("The ").Append(file).Append(" that was found is not one for a ")
                    .Append(bits64 ? "64-bit" : "32-bit").Append(" process. ");
            }
            else if (File.Exists(beside))
            {
                text.Append(beside).Append(" is there but cannot be loaded: it is of the other bitness")
                    .Append(unix ? " or no shared library. " : ", or the driver X_UTW2.dll it needs is missing. ");
            }
            else
            {
                text.Append("It was looked for beside the program, as ").Append(beside)
                    .Append(", and on the loader's path; it is not there. ");
            }
            if (unix)
            {
                text.Append("Copy libplclink.so and its driver libX_UTW2.so into ").Append(directory)
                    .Append(" and map the name in the program's .config: ")
                    .Append("<dllmap dll=\"plclink.dll\" target=\"libplclink.so\" />.");
            }
            else
            {
                text.Append("Copy plclink.dll of the ").Append(bits64 ? "x64 build (build/win64/bin/)" : "x86 build (build/win32/bin/)")
                    .Append(" and the driver X_UTW2.dll of the same bitness into ").Append(directory)
                    .Append(bits64 ? ", or build the program for x86 to use the 32-bit DLL." : ".");
            }
            return text.ToString();
        }
    }

    /// <summary>An open link; disposing it frees the ports still held and closes the link.</summary>
    public sealed class Link : IDisposable
    {
        private readonly object gate = new object();
        private readonly List<Port> ports = new List<Port>();
        private bool closed;

        /// <summary>The tool text as SetPLCTool rewrote it; null for the default link.</summary>
        public string Tool { get; }

        internal Link(string tool)
        {
            Tool = tool;
        }

        /// <summary>The process-wide resend counter (UNITObis(-1)), 0 to 65535.</summary>
        public int ResendCount
        {
            get
            {
                ThrowIfClosed();
                return (ushort)PlcLinkNative.UNITObis(-1);
            }
        }

        /// <summary>Obtains a port to the station address (Get_Port).</summary>
        public Port GetPort()
        {
            lock (gate)
            {
                ThrowIfClosed();
                short number;
                short code = PlcLinkNative.Get_Port(out number);
                if (code != 0)
                {
                    throw new PlcLinkException("Get_Port", code);
                }
                var port = new Port(this, number);
                ports.Add(port);
                return port;
            }
        }

        internal void Forget(Port port)
        {
            lock (gate)
            {
                ports.Remove(port);
            }
        }

        internal void ThrowIfClosed()
        {
            if (closed)
            {
                throw new ObjectDisposedException("Link");
            }
        }

        /// <summary>Frees every port still held, then closes the link (Close_Unite).</summary>
        public void Dispose()
        {
            Port[] held;
            lock (gate)
            {
                if (closed)
                {
                    return;
                }
                held = ports.ToArray();
            }
            foreach (Port port in held)
            {
                port.Dispose();
            }
            lock (gate)
            {
                closed = true;
            }
            PlcLinkNative.Close_Unite();
            PlcLink.Closed(this);
        }
    }

    /// <summary>A port of the link; disposing it frees it (Free_Port).</summary>
    public sealed class Port : IDisposable
    {
        private readonly Link link;
        private readonly object gate = new object();
        private bool freed;

        public short Number { get; }

        internal Port(Link link, short number)
        {
            this.link = link;
            Number = number;
        }

        /// <summary>
        /// Sends a request and collects its answer. The sender is UNITO, UNITOL with
        /// longRequest, UNITO_TIMEOUT with sendTimeout; the receiver UNITI, UNITI_TIMEOUT
        /// with wait (ms per wait), UNITI_2 with expect. room: the answer bytes the record
        /// takes (128 takes any). An answer the library reports with 146 is returned, with
        /// BeginsWithFF set; every other non-zero result is a PlcLinkException.
        /// </summary>
        public Answer Exchange(byte[] request, bool longRequest = false, int? sendTimeout = null,
                               uint? wait = null, byte? expect = null, int room = PlcLinkNative.ShortData)
        {
            Send(request, longRequest, sendTimeout);
            return Receive(wait, expect, room);
        }

        /// <summary>Sends a request (UNITO, UNITOL or UNITO_TIMEOUT, as for Exchange).</summary>
        public void Send(byte[] request, bool longRequest = false, int? sendTimeout = null)
        {
            if (request == null)
            {
                throw new ArgumentNullException("request");
            }
            if (longRequest && sendTimeout.HasValue)
            {
                throw new ArgumentException("UNITOL has no time-out: give longRequest or sendTimeout, not both");
            }
            ThrowIfFreed();
            var record = PlcLinkNative.MessageRecord.Create();
            // A request too long for the entry goes to the library all the same, so that
            // the caller gets the library's result for it; one past 1024 is too long for
            // every sender, and the library reads no data of a request it refuses.
            record.Length = (ushort)Math.Min(request.Length, PlcLinkNative.LongData + 1);
            Array.Copy(request, record.Data, Math.Min(request.Length, PlcLinkNative.LongData));
            string entry = longRequest ? "UNITOL" : sendTimeout.HasValue ? "UNITO_TIMEOUT" : "UNITO";
            short code = longRequest ? PlcLinkNative.UNITOL(Number, ref record)
                       : sendTimeout.HasValue ? PlcLinkNative.UNITO_TIMEOUT(Number, ref record, sendTimeout.Value)
                       : PlcLinkNative.UNITO(Number, ref record);
            if (code != 0)
            {
                throw new PlcLinkException(entry, code);
            }
        }

        /// <summary>Collects the answer (UNITI, UNITI_TIMEOUT or UNITI_2, as for Exchange).</summary>
        public Answer Receive(uint? wait = null, byte? expect = null, int room = PlcLinkNative.ShortData)
        {
            if (wait.HasValue && expect.HasValue)
            {
                throw new ArgumentException("UNITI_2 waits 30000 ms: give wait or expect, not both");
            }
            if (room < 0 || room > PlcLinkNative.LongData)
            {
                throw new ArgumentOutOfRangeException("room", "0 to 1024 answer bytes");
            }
            ThrowIfFreed();
            var record = PlcLinkNative.MessageRecord.Create();
            record.Capacity = (ushort)(2 + room);
            string entry = wait.HasValue ? "UNITI_TIMEOUT" : expect.HasValue ? "UNITI_2" : "UNITI";
            short code = wait.HasValue ? PlcLinkNative.UNITI_TIMEOUT(Number, ref record, wait.Value)
                       : expect.HasValue ? PlcLinkNative.UNITI_2(Number, ref record, expect.Value)
                       : PlcLinkNative.UNITI(Number, ref record);
            if (code != 0 && code != (short)PlcLinkResult.AnswerFF)
            {
                throw new PlcLinkException(entry, code);
            }
            var data = new byte[record.Length];
            Array.Copy(record.Data, data, data.Length);
            return new Answer(data, (PlcLinkResult)code);
        }

        /// <summary>Sends the port's last request again (UNITObis).</summary>
        public void Resend()
        {
            ThrowIfFreed();
            short code = PlcLinkNative.UNITObis(Number);
            if (code != 0)
            {
                throw new PlcLinkException("UNITObis", code);
            }
        }

        /// <summary>Frees the port; a refusal is a PlcLinkException (Dispose does not throw).</summary>
        public void Free()
        {
            short code = FreeOnce();
            if (code != 0)
            {
                throw new PlcLinkException("Free_Port", code);
            }
        }

        /// <summary>Frees the port; the result is not reported.</summary>
        public void Dispose()
        {
            FreeOnce();
        }

        private short FreeOnce()
        {
            lock (gate)
            {
                if (freed)
                {
                    return 0;
                }
                freed = true;
            }
            link.Forget(this);
            return PlcLinkNative.Free_Port(Number);
        }

        private void ThrowIfFreed()
        {
            if (freed)
            {
                throw new ObjectDisposedException("Port");
            }
            link.ThrowIfClosed();
        }
    }
}
